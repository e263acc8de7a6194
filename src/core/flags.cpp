#include "core/flags.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "text/escape.hpp"
#include "text/utf8.hpp"

namespace core {
namespace {

struct FlagSpec {
  std::string_view name;
  std::string_view usage;
  bool boolean;
};

// The declared flags in the fixed order of the usage text.
constexpr std::array<FlagSpec, 2> kFlags{{
    {"config", "AppConfig file path (default: config.toml)", false},
    {"debug", "Enable debug mode (default: true, recommend to set false in production env)", true},
}};

void HexEscape(std::string& out, unsigned char c) { out += fmt::format("\\x{:02x}", c); }

// Go's %q for a text: double quotes, backslash escapes for quotes, backslashes and
// control characters, \x escapes for bytes that are not valid UTF-8.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      text::AppendAscii(out, c, text::kGoEscapes, HexEscape);
      ++i;
      continue;
    }
    if (const utf8::Sequence seq = utf8::At(s, i); seq.valid) {
      out.append(s.substr(i, seq.length));
      i += seq.length;
    } else {
      HexEscape(out, c);
      ++i;
    }
  }
  out += '"';
  return out;
}

const FlagSpec* Find(std::string_view name) {
  for (const auto& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace

std::string UsageText(std::string_view program) {
  std::string out = fmt::format(
      "Vesperine, Version: 2.0.0\nUSAGE: \n  {} [command options]\nOPTIONS:\n", program);
  for (const auto& f : kFlags) out += fmt::format("  --{} => {}\n", f.name, f.usage);
  return out;
}

std::optional<bool> ParseBool(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False")
    return false;
  return std::nullopt;
}

FlagsResult ParseFlags(const std::vector<std::string>& args) {
  FlagsResult r;
  const std::string program = args.empty() ? std::string() : args[0];
  // Usage always goes to standard output, also after an error; only the parser's
  // error line goes to standard error.
  auto fail = [&](std::string line) {
    r.err = std::move(line) + "\n";
    r.out = UsageText(program);
    r.exit_code = 2;
    return r;
  };

  size_t i = 1;
  while (i < args.size()) {
    std::string_view s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // first non-flag argument
    size_t minuses = 1;
    if (s[1] == '-') {
      minuses = 2;
      if (s.size() == 2) {  // a lone "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(fmt::format("bad flag syntax: {}", s));
    }
    ++i;
    bool hasValue = false;
    std::string_view value;
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const FlagSpec* def = Find(name);
    if (def == nullptr) {
      if (name == "help" || name == "h") {
        r.out = UsageText(program);
        r.exit_code = 0;
        return r;
      }
      return fail(fmt::format("flag provided but not defined: -{}", name));
    }
    if (def->boolean) {
      bool v = true;
      if (hasValue) {
        auto parsed = ParseBool(value);
        if (!parsed) {
          return fail(
              fmt::format("invalid boolean value {} for -{}: parse error", Quote(value), name));
        }
        v = *parsed;
      }
      r.flags.debugMode = v;  // `debug` is the only boolean flag
    } else {
      if (!hasValue && i < args.size()) {
        value = args[i++];
        hasValue = true;
      }
      if (!hasValue) return fail(fmt::format("flag needs an argument: -{}", name));
      r.flags.configFile = std::string(value);  // `config` is the only text flag
    }
  }
  r.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return r;
}

FlagsResult ParseFlags(int argc, const char* const* argv) {
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<size_t>(argc) : 1);
  for (int k = 0; k < argc; ++k) args.emplace_back(argv[k] != nullptr ? argv[k] : "");
  return ParseFlags(args);
}

}  // namespace core
