/*
 * Decodes, measures and checks UTF-8 text. At does the decoding; the functions that count, cut,
 * check or replace step by the length it returns, which is at least 1 even for bad input, so their
 * loops end. ReplaceInvalid alone asks for maximal subparts, the others take a bad byte singly. No
 * state is kept between calls.
 */
#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace utf8 {
namespace {

// Needs eight readable bytes at p. memcpy accepts any alignment, and byte order does not matter
// because every top bit is tested.
bool AsciiWord(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return (v & 0x8080808080808080ull) == 0;
}

}  // namespace

Sequence At(std::string_view s, size_t i, Invalid invalid) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned lead = byte(i);
  if (lead < 0x80) return {1, lead, true};
  size_t n = 0;
  char32_t cp = 0;
  // The second byte's range rules out overlong forms, surrogates and values past
  // U+10FFFF at once, so that a bad sequence is known at its first wrong byte.
  unsigned lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  for (size_t k = 1; k < n; ++k) {
    const bool ok = i + k < s.size() && byte(i + k) >= (k == 1 ? lo : 0x80) &&
                    byte(i + k) <= (k == 1 ? hi : 0xBF);
    // E2 82 41 fails at k = 2: the length is 2 for MaximalSubpart and 1 for OneByte, which leaves
    // 82 to be judged by itself.
    if (!ok) return {invalid == Invalid::MaximalSubpart ? k : 1, 0, false};
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  return {n, cp, true};
}

Sequence Last(std::string_view s) {
  // Wraps on an empty text. The loop steps back at most three bytes, the most continuation bytes a
  // sequence has.
  size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  // For 41 80 the walk back stops at 41, which is valid but one byte short of the end, so the last
  // byte counts as invalid.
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

bool IsValid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size() && AsciiWord(s.data() + i)) {
      i += 8;
      continue;
    }
    const Sequence seq = At(s, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

std::string ReplaceInvalid(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  size_t i = 0;
  while (i < s.size()) {
    const Sequence seq = At(s, i, Invalid::MaximalSubpart);
    if (seq.valid)
      out.append(s.substr(i, seq.length));
    else
      out.append("\xEF\xBF\xBD");
    i += seq.length;
  }
  return out;
}

}  // namespace utf8
