// The token count endpoint.
#include <gtest/gtest.h>

#include "chat/tokens.hpp"
#include "support/chat_fixture.hpp"

namespace {

using chattest::ChatEngine;

TEST_F(ChatEngine, TokensCountsOrNamesTheEncodingError) {
  Login(AddUser());
  // The name after the colon is empty because a model without an encoding, or a missing model,
  // yields no name to report.
  constexpr const char* kUnknown = R"({"code":1,"message":"getEncoding: Unknown encoding: "})";
  struct Case {
    const char* query;
    // A missing text counts like an empty one. The percent-encoded text is <|endoftext|>, which is
    // counted as seven ordinary tokens and not as one special token.
    std::string answer;
  } cases[] = {
      {"?model=gpt-4&text=", R"({"code":0,"data":0})"},
      {"?model=gpt-4", R"({"code":0,"data":0})"},
      {"?model=gpt-3.5-turbo&text=hello%20world", R"({"code":0,"data":2})"},
      {"?model=gpt-4&text=%3C%7Cendoftext%7C%3E", R"({"code":0,"data":7})"},
      {"?model=gpt-4-32k&text=hello", kUnknown},
      {"?text=hello", kUnknown},
      {"?model=gpt2&text=hello", R"({"code":1,"message":"getEncoding: Unknown encoding: gpt2"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Get(std::string("/api/chat/tokens") + c.query).body, c.answer) << c.query;
}

TEST_F(ChatEngine, TokensTakesALongTextInTheQuery) {
  Login(AddUser());
  std::string text;
  while (text.size() < 200 * 1024) text += "The quick brown fox jumps over the lazy dog. ";
  std::string encoded;
  // The text holds only letters, dots and spaces, so spaces are all that must be escaped. The
  // 204840 characters grow to 286776, which the server has to accept in the request line.
  for (char ch : text) encoded += ch == ' ' ? std::string("%20") : std::string(1, ch);
  auto expected = chat::CalcTokens(text, "gpt-4").value();
  EXPECT_EQ(Get("/api/chat/tokens?model=gpt-4&text=" + encoded).body,
            R"({"code":0,"data":)" + std::to_string(expected) + "}");
}

}  // namespace
