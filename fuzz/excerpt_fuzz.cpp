// The excerpt of user text that log lines carry: it holds no control character (C0, DEL
// or C1), and reading its escapes back gives the start of the text exactly, so that no
// typed text passes for an escape or forges a line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "logger/logger.hpp"

namespace {

using fuzz::Check;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<unsigned> HexValue(std::string_view digits) {
  unsigned v = 0;
  for (char c : digits) {
    const int d = Hex(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

// The excerpt's escapes read back into bytes; nullopt for a backslash that starts none.
std::optional<std::string> ReadBack(std::string_view shown) {
  std::string out;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out += shown[i];
      continue;
    }
    if (++i == shown.size()) return std::nullopt;
    switch (shown[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        auto v = HexValue(shown.substr(i + 1, 2));
        if (!v || i + 2 >= shown.size()) return std::nullopt;
        out += static_cast<char>(*v);
        i += 2;
        break;
      }
      case 'u': {
        auto v = HexValue(shown.substr(i + 1, 4));
        if (!v || i + 4 >= shown.size() || *v < 0x80 || *v > 0x9f) return std::nullopt;
        out += static_cast<char>(0xC2);
        out += static_cast<char>(*v);
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string excerpt = logger::Excerpt(text);

  for (size_t i = 0; i < excerpt.size(); ++i) {
    const auto c = static_cast<unsigned char>(excerpt[i]);
    Check(c >= 0x20 && c != 0x7f, "a C0 control or DEL passes through");
    if (c == 0xC2 && i + 1 < excerpt.size()) {
      const auto next = static_cast<unsigned char>(excerpt[i + 1]);
      Check(next < 0x80 || next > 0x9f, "a C1 control passes through");
    }
  }

  const std::string size_note = " (" + std::to_string(size) + " bytes)";
  Check(excerpt.ends_with(size_note), "the excerpt does not end with the text's size");
  std::string_view shown(excerpt);
  shown.remove_suffix(size_note.size());
  if (auto whole = ReadBack(shown); whole && *whole == text) return 0;
  Check(shown.ends_with("..."), "a shortened excerpt is not marked");
  shown.remove_suffix(3);
  auto start = ReadBack(shown);
  Check(start.has_value(), "an escape does not read back");
  Check(start->size() < text.size() && text.starts_with(*start),
        "the excerpt does not read back to the start of the text");
  return 0;
}
