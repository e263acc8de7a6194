/*
 * Checks and repairs UTF-8 by walking the text one sequence at a time. Both entry points share one
 * classifier, which gives the length of a well-formed sequence or else how many bytes to give up.
 * The check stops at the first bad sequence; the repair writes U+FFFD for it and goes on.
 */
#include "chat/tokenizer/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace chat::tokenizer {
namespace {

// Length of the well-formed sequence at text[i], or 0 with `bad` set to the length of
// the maximal ill-formed subpart to replace.
size_t SequenceAt(std::string_view text, size_t i, size_t& bad) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // A second byte below A0 would make an overlong form of a code point under U+0800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= text.size()) {
      bad = k;
      return 0;
    }
    const unsigned char b = byte(i + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      // E2 82 41 fails at k = 2: two bytes are given up and 41 is read afresh as a letter.
      bad = k;
      return 0;
    }
  }
  return len;
}

bool AsciiWord(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  // Tests the top bit of eight bytes at once, so byte order does not matter.
  return (v & 0x8080808080808080ull) == 0;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size() && AsciiWord(text.data() + i)) {
      i += 8;
      continue;
    }
    size_t bad = 0;
    const size_t len = SequenceAt(text, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    size_t bad = 0;
    const size_t len = SequenceAt(text, i, bad);
    if (len > 0) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

}  // namespace chat::tokenizer
