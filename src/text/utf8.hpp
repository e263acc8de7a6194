#pragma once
// The one walk over UTF-8 text for every place that escapes, counts, cuts or trims
// characters. Only the shortest form of a scalar value is well formed: overlong
// forms, surrogates and values past U+10FFFF are not.
#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

struct Sequence {
  size_t length = 1;  // 1 for a byte that starts no well-formed sequence
  char32_t code_point = 0;
  bool valid = false;
};

// How long a sequence that is not well formed counts: one byte at a time, or, as the
// decoders of browsers and JavaScript count it, its maximal ill-formed subpart (the lead
// byte and the continuation bytes that still fitted), so that counts match theirs.
enum class Invalid { OneByte, MaximalSubpart };

// The sequence starting at s[i] (i < s.size()).
Sequence At(std::string_view s, size_t i, Invalid invalid = Invalid::OneByte);

// The sequence that ends the text, when it is well formed; an invalid last byte
// otherwise (s not empty).
Sequence Last(std::string_view s);

// The byte offset where character `count` starts (an invalid byte counts as one
// character), or s.size() when the text holds no more than `count` characters.
size_t OffsetOf(std::string_view s, size_t count);

// Characters in the text, an invalid byte counting as one.
size_t Count(std::string_view s);

// Whether the whole text is well formed; runs of ASCII go eight bytes at a time.
bool IsValid(std::string_view s);

// The text with each maximal ill-formed subpart replaced by U+FFFD.
std::string ReplaceInvalid(std::string_view s);

}  // namespace utf8
