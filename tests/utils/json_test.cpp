/*
 * Pins the exact JSON text the program writes and the input it accepts, by encoding small values,
 * decoding hand-written text and comparing both with literals. The wire types go by snake_case
 * names, the stored records by their C++ field names. The later tests push the reader, the writer
 * and the object copy to their limits in nesting depth and number range, then check that text once
 * written stays the same through another round. The tests share no objects, but one sets the time
 * zone for the whole process.
 */
#include "utils/json.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "store/model/records.hpp"
#include "store/vo/records.hpp"
#include "types/biz_vo.hpp"
#include "types/chat_session.hpp"
#include "types/settings.hpp"
#include "types/upstream.hpp"
#include "types/ws_message.hpp"
#include "utils/copy.hpp"

// A run of capitals counts as one word, and its last capital opens the next word when a small
// letter follows: HTTPServer splits before the S of Server, while the URL in ApiURL stays whole.
TEST(Json, SnakeCaseNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"ApiURL", "api_url"},
               {"ClientIP", "client_ip"},
               {"LastLoginIp", "last_login_ip"},
               {"MaxTokens", "max_tokens"},
               {"Id", "id"},
               {"SessionId", "session_id"},
               {"TotalPage", "total_page"},
               {"HTTPServer", "http_server"}};
  for (auto& c : cases) EXPECT_EQ(wire::detail::SnakeCase(c.in), c.out) << c.in;
}

// Empty Message and Data are left out of the envelope, while code is written even when 0.
TEST(Json, EnvelopeAndEscapes) {
  types::BizVo ok;
  EXPECT_EQ(wire::Encode(ok), R"({"code":0})");
  types::BizVo data;
  // RawJson takes text that is already encoded and is spliced in without a second quoting. The
  // input holds the real characters U+2028 and U+2029 (the latter as its three UTF-8 bytes); the
  // expected raw string holds their six-character escapes. Other multi-byte text passes through
  // unescaped.
  data.Data = wire::RawJson{wire::Encode(std::string("a<b>&c\u2028\xe2\x80\xa9 中文"))};
  EXPECT_EQ(wire::Encode(data), R"({"code":0,"data":"a\u003cb\u003e\u0026c\u2028\u2029 中文"})");
  types::BizVo err{.Code = types::Failed, .Message = "用户名不存在"};
  EXPECT_EQ(wire::Encode(err), R"({"code":1,"message":"用户名不存在"})");
  // The byte ff can't occur in UTF-8, so it comes out as the escaped replacement character and the
  // output stays valid JSON.
  EXPECT_EQ(wire::Encode(std::string("\x01\n\"\\\xff")), R"("\u0001\n\"\\\ufffd")");
}

TEST(Json, FloatsAndRequest) {
  types::ApiRequest r{.Model = "gpt-3.5-turbo",
                      .Temperature = 0.7f,
                      .MaxTokens = 256,
                      .Stream = true,
                      .Messages = {{"user", "hi"}}};
  // 0.7f widened to double is about 0.69999999, so the field has to be written with float
  // precision to give 0.7.
  EXPECT_EQ(wire::Encode(r),
            R"({"model":"gpt-3.5-turbo","temperature":0.7,"max_tokens":256,"stream":true,)"
            R"("messages":[{"role":"user","content":"hi"}]})");
  // The bits value picks the precision at which the shortest text is sought. The cases also mark
  // where the exponent form starts: 0.000001 is still written out, 1e-7 is not, and 1e21 has an
  // exponent too.
  struct Case {
    double v;
    int bits;
    const char* out;
  } cases[] = {
      {0.7, 32, "0.7"},           {1, 64, "1"},       {1e21, 64, "1e+21"}, {1e-7, 64, "1e-7"},
      {0.000001, 64, "0.000001"}, {-2.5, 64, "-2.5"}, {0, 32, "0"}};
  for (auto& c : cases) {
    std::string out;
    ASSERT_TRUE(wire::detail::WriteFloat(out, c.v, c.bits));
    EXPECT_EQ(out, c.out);
  }
}

// The empty api_key stays in the output as "", as do the false flags; an empty ApiURL drops its
// key altogether.
TEST(Json, ChatConfigOmitsEmptyUrlOnly) {
  types::ChatConfig c{.Model = "gpt-4", .Temperature = 0.6f, .MaxTokens = 1024};
  EXPECT_EQ(wire::Encode(c),
            R"({"model":"gpt-4","temperature":0.6,"max_tokens":1024,"enable_context":false,)"
            R"("enable_history":false,"api_key":""})");
  c.ApiURL = "http://x";
  EXPECT_EQ(wire::Encode(c).substr(0, 22), R"({"api_url":"http://x",)");
}

// Keys come out in ascending order whatever the input order, since both std::map and the default
// nlohmann object sort them: z, a, m becomes a, m, z.
TEST(Json, MapsAscendingAndAnyValues) {
  std::map<std::string, int64_t> m{{"b", 1}, {"a", 2}};
  EXPECT_EQ(wire::Encode(m), R"({"a":2,"b":1})");
  auto any = nlohmann::json::parse(R"({"z":1,"a":[1.50,true,null],"m":"<"})");
  EXPECT_EQ(wire::Encode(any), R"({"a":[1.5,true,null],"m":"\u003c","z":1})");
}

TEST(Json, StoredRecordsUseFieldNames) {
  model::Config c;
  c.Id = 3;
  c.Key = "system";
  c.Config = "{}";
  EXPECT_EQ(wire::Encode(c), R"({"Id":3,"Key":"system","Config":"{}"})");
  // The expected time ends in Z, so the zone is fixed before anything is encoded; tzset makes the
  // C library read the new value. The setting outlives this test.
  setenv("TZ", "UTC", 1);
  tzset();
  model::ApiKey k;
  // 1700000000123000 microseconds is 1700000000.123 seconds, and the fraction is written without
  // its trailing zeros. The 65 characters compared end just after the year of UpdatedAt, which was
  // left at the epoch.
  k.CreatedAt = model::Time(std::chrono::microseconds(1700000000123000));
  EXPECT_EQ(wire::Encode(k).substr(0, 65),
            R"({"Id":0,"CreatedAt":"2023-11-14T22:13:20.123Z","UpdatedAt":"1970-)");
}

TEST(Json, DecodeRules) {
  types::ChatConfig c;
  // The unknown key x is skipped, null leaves api_key as it was, and the exactly spelled model,
  // coming after MODEL, is the one that stands.
  ASSERT_TRUE(wire::Decode(R"({"MODEL":"gpt-4","model":"exact","temperature":0.5,"x":1,)"
                           R"("api_key":null})",
                           c));
  EXPECT_EQ(c.Model, "exact");
  EXPECT_FLOAT_EQ(c.Temperature, 0.5f);
  EXPECT_EQ(c.ApiKey, "");

  // A value of the wrong kind is refused, not converted: 1.5 doesn't become 1 for an integer
  // field, and an array can't fill a struct.
  struct Bad {
    const char* text;
  } bad[] = {{R"({"temperature":"hot"})"},
             {R"({"max_tokens":1.5})"},
             {R"({"model":1})"},
             {R"([1])"},
             {"not json"},
             {""}};
  for (auto& b : bad) {
    types::ChatConfig d;
    EXPECT_FALSE(wire::Decode(b.text, d)) << b.text;
  }
  types::ChatSession s;
  // A negative number is refused for user_id instead of wrapping to a huge id. The next text shows
  // that a key also matches when only its case differs.
  EXPECT_FALSE(wire::Decode(R"({"user_id":-1})", s));
  ASSERT_TRUE(wire::Decode(R"({"user_id":7,"CLIENT_IP":"1.2.3.4"})", s));
  EXPECT_EQ(s.UserId, 7u);
  EXPECT_EQ(s.ClientIP, "1.2.3.4");
}

TEST(Json, ApiResponseLines) {
  types::ApiResponse r;
  // The raw string runs over a line end, so the text closes with a newline, which the decoder must
  // accept. The null finish_reason reads as an empty string.
  ASSERT_TRUE(wire::Decode(
      R"({"id":"x","choices":[{"index":0,"delta":{"role":"assistant"},"finish_reason":null}]}
)",
      r));
  ASSERT_EQ(r.Choices.size(), 1u);
  EXPECT_EQ(r.Choices[0].Delta.Role, "assistant");
  EXPECT_EQ(r.Choices[0].FinishReason, "");
  types::WsMessage m{.Type = "start"};
  EXPECT_EQ(wire::Encode(m), R"({"type":"start","content":""})");
}

namespace {

// Builds the text in loops, so the helper itself needs no deep stack. Nested(2) is [[1]]; with the
// object brackets used below it is {"a":{"a":1}}.
std::string Nested(size_t depth, std::string_view open = "[", std::string_view close = "]") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  s += "1";
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

}  // namespace

TEST(Json, NestingBoundedInReaderWriterAndCopy) {
  nlohmann::json any;
  // Exactly kMaxDepth levels is still allowed, both when reading and when writing; one more is
  // refused below.
  ASSERT_TRUE(wire::Decode(Nested(wire::kMaxDepth), any));
  EXPECT_EQ(wire::Encode(any), Nested(wire::kMaxDepth));

  // Deep enough to overflow any recursive walk.
  for (size_t depth : {wire::kMaxDepth + 1, size_t{10000}, size_t{300000}}) {
    nlohmann::json j;
    auto arrays = wire::Decode(Nested(depth), j);
    ASSERT_FALSE(arrays) << depth;
    EXPECT_NE(arrays.error().find("nesting deeper than 512"), std::string::npos) << arrays.error();
    // The same bound has to hold inside a typed document, where the deep value sits in a free-form
    // field two objects down.
    types::ApiError document;
    std::string objects =
        R"({"error":{"message":"x","param":)" + Nested(depth, R"({"a":)", "}") + "}}";
    EXPECT_FALSE(wire::Decode(objects, document)) << depth;
  }

  // A value built in memory deeper than the bound is not written either.
  nlohmann::json deep = 1;
  // Wraps the 1 once more than the bound allows. No text is parsed here, so the writer's own check
  // has to catch it: TryEncode reports the failure and JsonEncode turns it into an empty string.
  for (size_t i = 0; i < wire::kMaxDepth + 1; ++i) deep = nlohmann::json::array({std::move(deep)});
  EXPECT_FALSE(wire::TryEncode(deep));
  EXPECT_EQ(JsonEncode(deep), "");

  // The row holds Context as text and the copy parses it for the view. Text nested too deep leaves
  // the optional unset.
  model::ChatRole row;
  row.Context = Nested(10000, R"([{"role":"user","content":)", "}]");
  vo::ChatRole view;
  CopyObject(row, view);
  EXPECT_FALSE(view.Context.has_value());
}

// Each limit has its own message. 1e39 fits a double but not a float, so the field is named; 1e400
// fits no double, so the parser fails before any field is known; 9223372036854775808 is 2^63, one
// above the int64 maximum.
TEST(Json, NumbersOutsideTheirRangeAreDecodeErrors) {
  struct Case {
    const char* text;
    const char* error;  // part of the decoder's message
  } cases[] = {
      {R"({"temperature":1e39})", "cannot unmarshal number 1e+39 into field temperature"},
      {R"({"temperature":-3.5e38})", "of type float32"},
      {R"({"temperature":3.4028236e38})", "of type float32"},
      {R"({"temperature":1e400})", "number overflow parsing '1e400'"},
      {R"({"max_tokens":-1e400})", "number overflow"},
      {R"({"max_tokens":9223372036854775808})", "into field max_tokens of type int64"},
  };
  for (const auto& c : cases) {
    types::ChatConfig settings;
    auto decoded = JsonDecode(c.text, settings);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_NE(decoded.error().find(c.error), std::string::npos) << decoded.error();
    // JSON has no infinity, so this would fail if a refused number had still been stored in the
    // settings as one.
    EXPECT_FALSE(JsonEncode(settings).empty());
  }
  types::ChatConfig edge;
  // The largest float, as the writer puts it, reads back.
  ASSERT_TRUE(JsonDecode(R"({"temperature":3.4028235e38,"max_tokens":-0})", edge));
  // Read as a double, 3.4028235e38 lies slightly above the largest float (about 3.40282347e38 is
  // its rounded form) yet rounds to it. A plain comparison of the double with the maximum would
  // refuse the writer's own output.
  EXPECT_EQ(edge.Temperature, std::numeric_limits<float>::max());
  EXPECT_EQ(JsonEncode(edge.Temperature), "3.4028235e+38");
  EXPECT_EQ(edge.MaxTokens, 0);
  double wide = 0;
  ASSERT_TRUE(JsonDecode("1e308", wide));
  EXPECT_EQ(JsonEncode(wide), "1e+308");
}

// Since -0.0 is written as -0, the reader must keep the sign of a bare -0, or the second round
// would differ. 9007199254740993 is 2^53 + 1, which a double can't hold, so it settles at 2^53 in
// the first round and stays there.
TEST(Json, FreeFormTextIsStableFromItsFirstRound) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"a":-0})", R"({"a":-0})"},
      {R"({"a":-0.0})", R"({"a":-0})"},
      {R"({"a":[0,-0,0.0,-0e5]})", R"({"a":[0,-0,0,-0]})"},
      {R"({"b":1.50,"a":9007199254740993})", R"({"a":9007199254740992,"b":1.5})"},
  };
  for (const auto& c : cases) {
    nlohmann::json first;
    ASSERT_TRUE(JsonDecode(c.in, first)) << c.in;
    std::string once = JsonEncode(first);
    EXPECT_EQ(once, c.out) << c.in;
    nlohmann::json second;
    ASSERT_TRUE(JsonDecode(once, second));
    EXPECT_EQ(JsonEncode(second), once) << c.in;
  }
}

TEST(Json, ReaderErrorsKeepTheirMessages) {
  nlohmann::json j;
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "invalid JSON: unexpected end of JSON input"},
      {" \n", "invalid JSON: unexpected end of JSON input"},
      {"{\"a\":", "invalid JSON: parse error at line 1, column 6"},
      {"[1] 2", "invalid JSON: parse error"},
      {"nul", "invalid JSON: parse error"},
  };
  for (const auto& c : cases) {
    auto r = JsonDecode(c.text, j);
    ASSERT_FALSE(r) << c.text;
    // rfind from position 0 matches only at the start, so the expected text is a prefix and the
    // parser's further detail may vary.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  // Of two equal keys the later one wins, and j, already used by the failed reads, holds only the
  // new document.
  ASSERT_TRUE(JsonDecode(R"({"k":"v","k":"w","n":[{}]})", j));
  EXPECT_EQ(JsonEncode(j), R"({"k":"w","n":[{}]})");
}
