#include "chat/stream_chunk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "utils/json.hpp"

namespace {

struct Line {
  const char* json;
  bool plain;  // read by the direct path, not handed to the general reader
};

// Every line decodes as the general reader decodes it, whichever path reads it; the
// direct path takes the usual shapes and leaves the others to the reader.
TEST(StreamChunk, DecodesEveryLineAsTheGeneralReader) {
  const Line lines[] = {
      {R"({"id":"c1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":null}]})",
       true},
      {R"({"choices":[{"delta":{"role":"assistant","content":""},"finish_reason":null}]})", true},
      {R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", true},
      {R"({"choices":[]})", true},
      {R"({"choices":null,"usage":{"total":[1,2.5,{"x":null}]}})", true},
      {R"({"choices":[null,{"delta":null},{"delta":{"content":"a\u00e9\n"}}]})", true},
      {R"({"choices":[{"delta":{"content":null,"role":null,"x":[[{}]]},"logprobs":{"a":1}}]})",
       true},
      {R"({})", true},
      {R"({"choices":[{"delta":{"content":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000"}}]})", true},
      {"{\"choices\":[{\"delta\":{\"content\":\"\xc3\xa9\xf0\x9f\x98\x80\"}}]}", true},
      {R"( {"a":-0.5,"b":[true,false,null,"x",{}],"c":0,"choices":[]} )", true},
      {"{\"choices\":[]}\r\n", true},
      // Left to the general reader: case, a member twice, wrong types, other shapes.
      {R"({"Choices":[{"delta":{"content":"x"}}]})", false},
      {R"({"choices":[{"Delta":{"content":"x"},"delta":{"role":"r"}}]})", false},
      {R"({"choices":[{"delta":{"CONTENT":"x"}}]})", false},
      {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", false},
      {R"({"choices":[],"choices":[{"delta":{"content":"b"}}]})", false},
      {R"({"choices":[{"delta":{"content":5}}]})", false},
      {R"({"choices":[{"finish_reason":true}]})", false},
      {R"({"choices":{"delta":{}}})", false},
      {R"({"choices":["x"]})", false},
      {R"({"choices":[1]})", false},
      {R"({"choices":"x"})", false},
      {R"(null)", false},
      {R"([])", false},
      {R"({"choices":[{"delta":{"content":"x"}}]} trailing)", false},
      {R"({"choices":[{"delta":{"content":"x"}})", false},
      {R"({"a":[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]],"choices":[]})", false},
      {R"({"created":1e999,"choices":[]})", false},
      {"", false},
      {R"({"choices":[{"delta":{"content":"\ud83d"}}]})", false},
      {R"({"choices":[{"delta":{"content":"\ude00"}}]})", false},
      {R"({"choices":[{"delta":{"content":"\ud83d\u0041"}}]})", false},
      {R"({"choices":[{"delta":{"content":"\x"}}]})", false},
      {R"({"choices":[{"delta":{"content":"\u12g4"}}]})", false},
      {"{\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}", false},
      {"{\"choices\":[{\"delta\":{\"content\":\"\xc0\xaf\"}}]}", false},
      {"{\"choices\":[{\"delta\":{\"content\":\"\xed\xa0\x80\"}}]}", false},
      {"{\"choices\":[{\"delta\":{\"content\":\"\x01\"}}]}", false},
      {R"({"a":01,"choices":[]})", false},
      {R"({"a":-,"choices":[]})", false},
      {R"({"a":1.,"choices":[]})", false},
      {R"({"a":1e5,"choices":[]})", false},
      {R"({"choices":[],})", false},
      {R"({"choices":[null,]})", false},
      {R"({"a":tru,"choices":[]})", false},
      {"\xef\xbb\xbf{\"choices\":[]}", false},
  };
  std::vector<std::pair<std::string, bool>> all;
  for (const auto& line : lines) all.emplace_back(line.json, line.plain);
  // A byte that ends a run of plain text at every place within and across eight-byte words.
  const std::pair<std::string_view, bool> stops[] = {
      {R"(\")", true}, {R"(\\)", true}, {"\xc3\xa9", true}, {"\x01", false}, {"\x1f", false}};
  for (size_t before = 0; before < 18; ++before) {
    for (const auto& [stop, plain] : stops) {
      all.emplace_back(R"({"choices":[{"delta":{"content":")" + std::string(before, 'a') +
                           std::string(stop) + std::string(9, 'b') + R"("}}]})",
                       plain);
    }
  }
  for (const auto& [json, is_plain] : all) {
    SCOPED_TRACE(json);
    types::ApiResponse plain;
    EXPECT_EQ(chat::detail::DecodePlainChunk(json, plain), is_plain);
    types::ApiResponse got, want;
    auto decoded = chat::DecodeStreamChunk(json, got);
    auto expected = wire::Decode(json, want);
    ASSERT_EQ(decoded.has_value(), expected.has_value());
    if (!expected) {
      EXPECT_EQ(decoded.error(), expected.error());
      continue;
    }
    ASSERT_EQ(got.Choices.size(), want.Choices.size());
    for (size_t i = 0; i < want.Choices.size(); ++i) {
      EXPECT_EQ(got.Choices[i].Delta, want.Choices[i].Delta);
      EXPECT_EQ(got.Choices[i].FinishReason, want.Choices[i].FinishReason);
    }
  }
}

}  // namespace
