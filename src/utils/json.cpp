#include "utils/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

#include "text/escape.hpp"
#include "text/utf8.hpp"

namespace wire::detail {

// Words start at an upper-case letter; a run of capitals is one word, so
// ApiURL -> api_url, ClientIP -> client_ip, LastLoginIp -> last_login_ip.
std::string SnakeCase(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (upper(c)) {
      bool prev_lower = i > 0 && lower(name[i - 1]);
      bool run_end = i > 0 && upper(name[i - 1]) && i + 1 < name.size() && lower(name[i + 1]);
      if (i > 0 && (prev_lower || run_end)) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

namespace {
constexpr char kHex[] = "0123456789abcdef";

void Escape(std::string& out, unsigned cp) {
  out += "\\u";
  out += kHex[(cp >> 12) & 0xF];
  out += kHex[(cp >> 8) & 0xF];
  out += kHex[(cp >> 4) & 0xF];
  out += kHex[cp & 0xF];
}

// The bytes WriteString writes for s between its quotes.
size_t EscapedSize(std::string_view s) {
  size_t size = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (text::EscapeLetter(c, text::kJsonEscapes))
        size += 2;
      else if (c == '<' || c == '>' || c == '&' || c < 0x20)
        size += 6;
      else
        size += 1;
      ++i;
      continue;
    }
    const utf8::Sequence seq = utf8::At(s, i);
    if (!seq.valid || seq.code_point == 0x2028 || seq.code_point == 0x2029)
      size += 6;
    else
      size += seq.length;
    i += seq.length;
  }
  return size;
}

// Past this length a text is measured before it is written, so that the document grows
// once to hold it rather than doubling, which for a long prompt would hold three copies.
constexpr size_t kMeasuredText = 64 * 1024;
// Room left behind a long text for the rest of its document (closing brackets, members).
constexpr size_t kTailRoom = 4096;

void MakeRoom(std::string& out, std::string_view s) {
  if (s.size() < kMeasuredText) {
    out.reserve(out.size() + s.size() + 2);
    return;
  }
  const size_t needed = out.size() + EscapedSize(s) + 2;
  if (needed <= out.capacity()) return;
  // Several long texts in one document still grow it geometrically.
  out.reserve(std::max(needed + kTailRoom, out.capacity() + out.capacity() / 2));
}

// Bytes that stand for themselves in a written string: printable ASCII but the quote, the
// backslash and the markup characters.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (size_t c = 0x20; c < 0x7f; ++c)
    plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return plain;
}();

}  // namespace

void WriteString(std::string& out, std::string_view s) {
  MakeRoom(out, s);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Most text is a run of plain bytes: appended at once.
    size_t run = i;
    while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Markup characters are escaped too, so that a document can sit inside HTML.
      if (c == '<' || c == '>' || c == '&') {
        Escape(out, c);
      } else {
        // DEL is no control character to JSON.
        text::AppendAscii(out, c, text::kJsonEscapes, [](std::string& o, unsigned char b) {
          if (b == 0x7f)
            o += static_cast<char>(b);
          else
            Escape(o, b);
        });
      }
      ++i;
      continue;
    }
    const utf8::Sequence seq = utf8::At(s, i);
    if (!seq.valid) {
      out += "\\ufffd";
    } else if (seq.code_point == 0x2028 || seq.code_point == 0x2029) {
      Escape(out, seq.code_point);
    } else {
      out.append(s.substr(i, seq.length));
    }
    i += seq.length;
  }
  out += '"';
}

bool WriteFloat(std::string& out, double v, int bits) {
  if (std::isnan(v) || std::isinf(v)) return false;
  char buf[64];
  double a = std::fabs(v);
  bool sci = false;
  if (a != 0) {
    if (bits == 32) {
      float f = static_cast<float>(a);
      sci = f < 1e-6f || f >= 1e21f;
    } else {
      sci = a < 1e-6 || a >= 1e21;
    }
  }
  auto fmt = sci ? std::chars_format::scientific : std::chars_format::fixed;
  std::to_chars_result r = bits == 32
                               ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), fmt)
                               : std::to_chars(buf, buf + sizeof buf, v, fmt);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  std::string s(text);
  if (sci) {
    // e-07 -> e-7, as the reference encoder writes exponents
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
  return true;
}

void WriteTime(std::string& out, types::Time t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto micros = duration_cast<microseconds>(t - secs).count();
  std::time_t tt = secs.time_since_epoch().count();
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[48];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string s(buf, n);
  if (micros > 0) {
    char frac[24];
    std::snprintf(frac, sizeof frac, "%06lld", static_cast<long long>(micros));
    std::string f(frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += '.';
    s += f;
  }
  s += types::UtcOffset(tm.tm_gmtoff, true);
  out += '"';
  out += s;
  out += '"';
}

namespace {

bool WriteNested(std::string& out, const nlohmann::json& v, size_t depth) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return true;
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return true;
    case T::string:
      WriteString(out, v.get_ref<const std::string&>());
      return true;
    // Numbers of unknown type are read as 64-bit floats, so they print as such.
    case T::number_integer: {
      auto i = v.get<int64_t>();
      if (i > -(int64_t{1} << 53) && i < (int64_t{1} << 53))
        out += std::to_string(i);
      else
        WriteFloat(out, static_cast<double>(i), 64);
      return true;
    }
    case T::number_unsigned: {
      auto u = v.get<uint64_t>();
      if (u < (uint64_t{1} << 53))
        out += std::to_string(u);
      else
        WriteFloat(out, static_cast<double>(u), 64);
      return true;
    }
    case T::number_float:
      return WriteFloat(out, v.get<double>(), 64);
    case T::array: {
      if (depth >= kMaxDepth) return false;
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (!WriteNested(out, e, depth + 1)) return false;
      }
      out += ']';
      return true;
    }
    case T::object: {
      if (depth >= kMaxDepth) return false;
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {  // std::map: keys ascending
        if (!first) out += ',';
        first = false;
        WriteString(out, k);
        out += ':';
        if (!WriteNested(out, e, depth + 1)) return false;
      }
      out += '}';
      return true;
    }
    case T::binary:
      return false;
  }
  return false;
}

}  // namespace

bool WriteAny(std::string& out, const nlohmann::json& v) { return WriteNested(out, v, 0); }

std::string_view KindName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "number";
    default:
      return "value";
  }
}

void TypeMismatch(const nlohmann::json& j, std::string_view field, std::string_view type) {
  std::string what = "json: cannot unmarshal ";
  what += KindName(j);
  if (j.is_number()) {
    what += ' ';
    WriteAny(what, j);
  }
  if (field.empty()) {
    what += " into value of type ";
  } else {
    what += " into field ";
    what += field;
    what += " of type ";
  }
  what += type;
  throw DecodeError{std::move(what)};
}

}  // namespace wire::detail
