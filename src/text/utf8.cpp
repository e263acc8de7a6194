/*
 * Decodes UTF-8 one sequence at a time. At makes the checks, and the other functions build on its
 * result. For malformed input it returns the default Sequence with length 1, so the loops in
 * OffsetOf and Count move on by at least one byte and come to an end.
 */
#include "text/utf8.hpp"

namespace utf8 {

Sequence At(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned lead = byte(i);
  if (lead < 0x80) return {1, lead, true};
  size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 could start only overlong forms, so they are left out. For longer forms min does
  // that job: E0 80 80 decodes to 0, which is below 0x800, and is rejected.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (n > s.size() - i) return {};
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {n, cp, true};
}

Sequence Last(std::string_view s) {
  size_t start = s.size() - 1;
  // Steps back over at most three continuation bytes, as a sequence has no more than four bytes.
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  // The sequence must reach the end exactly. For 'A' followed by 0x80 the walk stops at 'A', whose
  // length 1 does not cover the two bytes left, so the result is invalid.
  if (Sequence seq = At(s, start); seq.valid && seq.length == s.size() - start) return seq;
  return {};
}

size_t OffsetOf(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < s.size() && seen < count; ++seen) i += At(s, i).length;
  return i;
}

size_t Count(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) i += At(s, i).length;
  return count;
}

}  // namespace utf8
