/*
 * Captures stderr around logging calls and compares what was written with an expected pattern, so
 * that layout, call site, level filtering and stack traces are checked on the real output. Line()
 * builds the pattern for one record; the number it expects comes from __LINE__ + 1, so the macro
 * must stay on the row right after that one. The joining of plain arguments and the excerpts of
 * user text are checked on their return values, without a capture.
 */
#include "logger/logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "logger/stdlog.hpp"
#include "support/captured_stderr.hpp"

namespace {

using testing::MatchesRegex;

// time, tab, LEVEL, tab, last directory/file:line, tab, message (POSIX extended regex).
const std::string kTime =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}(Z|[+-][0-9]{4})";

// The message goes into the pattern unescaped, so a caller escapes regex characters itself, as
// with "config\\.toml". MatchesRegex must match the whole text, which is why callers add the final
// newline unless they have cut it off.
std::string Line(const char* level, int line, const std::string& message) {
  return kTime + "\t" + level + "\tlogger/logger_test\\.cpp:" + std::to_string(line) + "\t" +
         message;
}

TEST(Logger, SameInstance) { EXPECT_EQ(&logger::GetLogger(), &logger::GetLogger()); }

TEST(Logger, InfoLineLayoutWithoutStackTrace) {
  testing::internal::CaptureStderr();
  const int line = __LINE__ + 1;
  LOG_INFO("hello world");
  std::string out = testkit::CapturedStderr();
  EXPECT_THAT(out, MatchesRegex(Line("INFO", line, "hello world") + "\n"));
}

TEST(Logger, WarnAndFormattingForm) {
  testing::internal::CaptureStderr();
  const int line = __LINE__ + 1;
  LOG_WARNF("{} of {}", 3, "four");
  std::string out = testkit::CapturedStderr();
  EXPECT_THAT(out, MatchesRegex(Line("WARN", line, "3 of four") + "\n"));
}

TEST(Logger, ErrorLineIsFollowedByStackTrace) {
  testing::internal::CaptureStderr();
  const int line = __LINE__ + 1;
  LOG_ERROR("broken");
  std::string out = testkit::CapturedStderr();
  const size_t eol = out.find('\n');
  ASSERT_NE(eol, std::string::npos) << out;
  EXPECT_THAT(out.substr(0, eol), MatchesRegex(Line("ERROR", line, "broken")));
  // Frames " 0# module+0xOFFSET[ symbol+0xOFFSET]", the first one in this test program.
  std::string trace = out.substr(eol + 1);
  // The leading space is optional so that frame numbers of two digits match too.
  EXPECT_THAT(trace, MatchesRegex("( ?[0-9]+# [^\n]+\n)+")) << out;
  // In a POSIX regex the last .* also runs across newlines and takes in the remaining frames.
  EXPECT_THAT(trace, MatchesRegex(" 0# [^\n]*test_logger\\+0x[0-9a-f]+\n.*")) << out;

  testing::internal::CaptureStderr();
  LOG_ERRORF("code {}", 7);
  out = testkit::CapturedStderr();
  // A second newline can only come from text after the record, so the formatting form prints a
  // trace too.
  EXPECT_GT(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST(Logger, DebugIsDropped) {
  testing::internal::CaptureStderr();
  LOG_DEBUG("not shown");
  LOG_DEBUGF("not {}", "shown");
  EXPECT_EQ(testkit::CapturedStderr(), "");
}

TEST(Logger, PlainFormJoining) {
  struct Case {
    std::string got, want;
  };
  const std::string path = "/tmp/x/config.toml";
  // A space goes between two neighbours only when neither is a string: in "a", 1, 2, "b", 3 that
  // is just the pair 1 and 2, which gives "a1 2b3".
  for (const auto& c : std::vector<Case>{
           {logger::detail::Join("creating new config file: ", path),
            "creating new config file: /tmp/x/config.toml"},
           {logger::detail::Join(1, 2), "1 2"},
           {logger::detail::Join("a", 1, 2, "b", 3), "a1 2b3"},
           {logger::detail::Join(std::string("x"), std::string("y")), "xy"},
           {logger::detail::Join(true, 1.5), "true 1.5"},
       }) {
    EXPECT_EQ(c.got, c.want);
  }
  testing::internal::CaptureStderr();
  const int line = __LINE__ + 1;
  LOG_INFO("creating new config file: ", path);
  std::string out = testkit::CapturedStderr();
  EXPECT_THAT(out,
              MatchesRegex(Line("INFO", line, "creating new config file: /tmp/x/config\\.toml\n")));
  testing::internal::CaptureStderr();
  const int line2 = __LINE__ + 1;
  LOG_INFO(40, 2);
  out = testkit::CapturedStderr();
  EXPECT_THAT(out, MatchesRegex(Line("INFO", line2, "40 2") + "\n"));
}

TEST(StdLog, PrintLayout) {
  testing::internal::CaptureStderr();
  stdlog::Print("a fatal text");
  std::string out = testkit::CapturedStderr();
  EXPECT_THAT(out, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} a fatal "
                                "text\n"));
}

TEST(StdLogDeathTest, FatalExitsOne) {
  // The call runs in a child process, so its exit does not end the test run. The text is searched
  // for within the child's stderr, so the timestamp before it needs no pattern.
  EXPECT_EXIT(stdlog::Fatal("the end"), testing::ExitedWithCode(1), "the end");
}

}  // namespace

TEST(Logger, ExcerptOfUserText) {
  struct Case {
    std::string text, expected;
  };
  const std::string long_text(300, 'a');
  const std::string han = "\xe4\xbd\xa0";  // one character, three bytes
  std::string many_han;
  // One character past the limit of 200. The limit counts characters while the suffix gives the
  // bytes of the whole input: 201 * 3 = 603.
  for (int i = 0; i < 201; ++i) many_han += han;
  std::string first_200_han;
  for (int i = 0; i < 200; ++i) first_200_han += han;
  // Appended rather than concatenated: GCC 12's optimiser misreads the bounds of a
  // moved concatenation.
  std::string long_excerpt(200, 'a');
  long_excerpt.append("... (300 bytes)");
  std::string han_excerpt = first_200_han;
  han_excerpt.append("... (603 bytes)");
  // The byte count is that of the input before escaping: "a\nINFO\tforged" is 1 + 1 + 4 + 1 + 6 =
  // 13. Newline and tab separate records and fields in the log, so an excerpt must not contain
  // them raw.
  const std::vector<Case> cases = {
      {"hello", "hello (5 bytes)"},
      {"a\nINFO\tforged", "a\\nINFO\\tforged (13 bytes)"},
      {std::string("\x01\x7f\r", 3), "\\x01\\x7f\\r (3 bytes)"},
      {long_text, long_excerpt},
      {many_han, han_excerpt},
      {"\xff", "\\xff (1 bytes)"},
      // C1 controls by code point, apart from a stray byte of the same value.
      {"a\xc2\x85"
       "b\xc2\x9b[2J\x85",
       "a\\u0085b\\u009b[2J\\x85 (10 bytes)"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0 (6 bytes)"},
      // A typed escape stays told apart from a made one.
      {"a\\nb\\x01\\", "a\\\\nb\\\\x01\\\\ (9 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(logger::Excerpt(c.text), c.expected) << c.text;
}
