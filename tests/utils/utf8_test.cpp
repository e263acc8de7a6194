// The shared UTF-8 walk and the trims built on it.
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "utils/trim.hpp"

namespace {

TEST(Utf8, SequencesAreWellFormedOnlyInTheirShortestForm) {
  struct Case {
    std::string text;
    size_t length;
    char32_t code_point;
    bool valid;
  };
  const Case cases[] = {
      {"a", 1, 'a', true},
      {"\xC3\xA9", 2, 0xE9, true},
      {"\xE4\xBD\xA0", 3, 0x4F60, true},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, true},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, true},
      {"\xC0\xA0", 1, 0, false},          // overlong space
      {"\xE0\x80\xAF", 1, 0, false},      // overlong '/'
      {"\xED\xA0\x80", 1, 0, false},      // surrogate
      {"\xF4\x90\x80\x80", 1, 0, false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 1, 0, false},
      {"\x80", 1, 0, false},      // continuation byte on its own
      {"\xE4\xBD", 1, 0, false},  // cut short
      {"\xE4\x41\xA0", 1, 0, false},
  };
  for (const auto& c : cases) {
    const utf8::Sequence seq = utf8::At(c.text, 0);
    EXPECT_EQ(seq.valid, c.valid) << c.text;
    EXPECT_EQ(seq.length, c.length) << c.text;
    if (c.valid) {
      EXPECT_EQ(seq.code_point, c.code_point) << c.text;
    }
  }
  // The last sequence is read back from the end of the text.
  EXPECT_EQ(utf8::Last("ab\xE4\xBD\xA0").code_point, 0x4F60u);
  EXPECT_FALSE(utf8::Last("ab\xBD\xA0").valid);
  EXPECT_FALSE(utf8::Last("a\xE4\xBD").valid);
}

TEST(Utf8, CountsAndOffsetsTakeAnInvalidByteAsOneCharacter) {
  const std::string text = "a\xE4\xBD\xA0\x80z";  // a, 你, stray byte, z
  EXPECT_EQ(utf8::Count(text), 4u);
  EXPECT_EQ(utf8::OffsetOf(text, 0), 0u);
  EXPECT_EQ(utf8::OffsetOf(text, 2), 4u);
  EXPECT_EQ(utf8::OffsetOf(text, 3), 5u);
  EXPECT_EQ(utf8::OffsetOf(text, 4), text.size());
  EXPECT_EQ(utf8::OffsetOf(text, 9), text.size());
  EXPECT_EQ(utf8::Count(""), 0u);
}

TEST(Trim, UnicodeSpaceAndAsciiSets) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xE3\x80\x80 名字\xC2\xA0", "名字"},  // U+3000 and NBSP
      {"\xE2\x80\x8A"
       "a b"
       "\xE2\x80\xA9",
       "a b"},
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // an overlong space is no space
      {"x\xA0", "x\xA0"},                          // nor is a stray byte of one
  };
  for (const auto& c : cases) EXPECT_EQ(utils::TrimSpace(c.in), c.out) << c.in;
  EXPECT_EQ(utils::TrimAscii(" \tv a l\r\n"), "v a l");
  EXPECT_EQ(utils::TrimAscii("\r 1.2.3.4 \t", " \t"), "\r 1.2.3.4");
  EXPECT_EQ(utils::TrimAscii("   "), "");
}

}  // namespace
