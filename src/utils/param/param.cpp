/*
 * Reads query parameters as trimmed text or as integers, giving an empty string or the caller's
 * fallback when there is none. Trimming decodes whole UTF-8 characters from either end and stops
 * at the first one that is not white space or not well formed. Integer parsing is strict and does
 * not trim.
 */
#include "utils/param/param.hpp"

#include <charconv>

namespace param {
namespace {

// Unicode white space, as users paste it (U+3000 from CJK input methods, NBSP, ...).
bool IsSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not well formed.
size_t SequenceAt(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The high bits of the first byte give the length: 0xE3 >> 4 is 14, so three bytes. A
  // continuation byte such as 0x80 fits no case and gives 0.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // The mask keeps the first byte's payload bits. For E3 80 80, n is 3 and the mask 0x0F, so cp
  // goes 3, 0xC0, 0x3000.
  cp = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i + k) & 0x3F);
  }
  return n;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    char32_t cp = 0;
    size_t n = SequenceAt(s, 0, cp);
    if (n == 0 || !IsSpace(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Steps back over at most three continuation bytes to find where the last character begins.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    char32_t cp = 0;
    size_t n = SequenceAt(s, start, cp);
    // The sequence must reach exactly to the end of the text; otherwise stray bytes follow it and
    // are left in place.
    if (n != s.size() - start || !IsSpace(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string GetTrim(const http::Context& ctx, std::string_view name) {
  auto value = ctx.Query(name);
  if (!value) return {};
  return std::string(TrimSpace(*value));
}

bool ParseInt(std::string_view text, int64_t& out) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes '-' only
  // Without the second test "+-5" would pass, since from_chars accepts the "-5" left after the
  // plus is dropped.
  if (digits.empty() || (digits.front() == '-' && text.front() == '+')) return false;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // For "12x" the result is false although `out` already holds 12, so callers must not use `out`
  // after a failure.
  return ec == std::errc{} && end == digits.data() + digits.size();
}

int64_t GetInt(const http::Context& ctx, std::string_view name, int64_t fallback) {
  auto value = ctx.Query(name);
  int64_t parsed = 0;
  if (!value || !ParseInt(*value, parsed)) return fallback;
  return parsed;
}

}  // namespace param
