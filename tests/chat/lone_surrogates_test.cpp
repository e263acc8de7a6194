#include "chat/lone_surrogates.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using chat::ContentEdges;

TEST(LoneSurrogates, LoneHalvesBecomeReplacementEscapes) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<std::string> mended;
    std::optional<char16_t> leading_low, trailing_high;
  };
  const std::vector<Case> cases = {
      {"no escape", R"({"content":"plain"})", std::nullopt, {}, {}},
      {"a whole pair", R"({"content":"\ud83d\ude00"})", std::nullopt, {}, {}},
      {"a typed backslash before u", R"({"content":"\\ud83d"})", std::nullopt, {}, {}},
      {"other escapes only", R"({"content":"\u00e9\n"})", std::nullopt, {}, {}},
      {"high at the end", R"({"content":"ab\ud83d"})", R"({"content":"ab\ufffd"})", {}, 0xD83D},
      {"low at the start", R"({"content":"\uDE00ab"})", R"({"content":"\ufffdab"})", 0xDE00, {}},
      {"a lone half inside", R"({"content":"a\ud83db"})", R"({"content":"a\ufffdb"})", {}, {}},
      {"a low then a high", R"({"content":"\ude00\ud83d"})", R"({"content":"\ufffd\ufffd"})",
       0xDE00, 0xD83D},
      {"in another member",
       R"({"role":"\ud83d","content":"x"})",
       R"({"role":"\ufffd","content":"x"})",
       {},
       {}},
      {"the content of a delta",
       R"({"choices":[{"delta":{"content" : "\ud800"}}]})",
       R"({"choices":[{"delta":{"content" : "\ufffd"}}]})",
       {},
       0xD800},
      {"a key named content",
       R"({"x":"content","y":"\ud83d"})",
       R"({"x":"content","y":"\ufffd"})",
       {},
       {}},
  };
  for (const auto& c : cases) {
    ContentEdges edges;
    EXPECT_EQ(chat::MendLoneSurrogates(c.json, edges), c.mended) << c.name;
    EXPECT_EQ(edges.leading_low, c.leading_low) << c.name;
    EXPECT_EQ(edges.trailing_high, c.trailing_high) << c.name;
  }
}

TEST(LoneSurrogates, AdjacentHalvesJoin) {
  const std::string r = "\xEF\xBF\xBD";
  chat::SurrogateJoiner joiner;
  EXPECT_EQ(joiner.Piece("a" + r, {.trailing_high = 0xD83D}), "a");
  EXPECT_EQ(joiner.Piece(r + "b", {.leading_low = 0xDE00}), "\U0001F600b");
  // A held half whose next piece does not start with its other half shows as U+FFFD.
  EXPECT_EQ(joiner.Piece(r, {.trailing_high = 0xD83D}), "");
  EXPECT_EQ(joiner.Piece("c", {}), r + "c");
  EXPECT_EQ(joiner.Piece(r, {.trailing_high = 0xDBFF}), "");
  EXPECT_EQ(joiner.Flush(), r);
  EXPECT_EQ(joiner.Flush(), "");
}

}  // namespace
