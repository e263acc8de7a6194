/*
 * Checks how CopyObject carries values between stored records, which keep JSON as text, and view
 * records, which hold it decoded. The cases cover decoding, encoding back, numeric conversions and
 * what happens to the destination when a text cannot be used.
 */
#include "utils/copy.hpp"

#include <gtest/gtest.h>

#include "store/model/records.hpp"
#include "store/vo/records.hpp"

TEST(CopyObject, UserDecodesJsonColumnsAndSkipsBaseAndPassword) {
  model::User u;
  u.Id = 9;
  u.Username = "alice";
  u.Password = "digest";
  u.Calls = 5;
  u.ChatConfig = R"({"model":"gpt-4","temperature":0.6,"max_tokens":1024})";
  u.ChatRoles = "";
  u.Status = true;
  vo::User v;
  CopyObject(u, v);
  EXPECT_EQ(v.Id, 0u);  // base records differ by name: never copied
  EXPECT_EQ(v.Username, "alice");
  EXPECT_EQ(v.Calls, 5);
  EXPECT_TRUE(v.Status);
  EXPECT_EQ(v.ChatConfig.Model, "gpt-4");
  EXPECT_FLOAT_EQ(v.ChatConfig.Temperature, 0.6f);
  EXPECT_EQ(v.ChatConfig.MaxTokens, 1024);
  // The JSON text has no such member, so the flag keeps its false value.
  EXPECT_FALSE(v.ChatConfig.EnableHistory);
  EXPECT_FALSE(v.ChatRoles.has_value());  // empty text: stays absent
  // The encoded view must not even contain the word, whatever the stored digest is.
  EXPECT_EQ(wire::Encode(v).find("password"), std::string::npos);

  u.ChatRoles = R"({"gpt":1})";
  // Copies into the same view again, showing that a value which was absent gets filled in.
  CopyObject(u, v);
  ASSERT_TRUE(v.ChatRoles.has_value());
  EXPECT_EQ(v.ChatRoles->at("gpt"), 1);
}

TEST(CopyObject, RoleContextBothWays) {
  model::ChatRole r;
  r.Key = "gpt";
  // The JSON literal null and text that does not parse both leave the context absent; a valid
  // array then fills it.
  r.Context = "null";
  vo::ChatRole v;
  CopyObject(r, v);
  EXPECT_FALSE(v.Context.has_value());
  r.Context = "not json";
  CopyObject(r, v);
  EXPECT_FALSE(v.Context.has_value());
  r.Context = R"([{"role":"user","content":"hi"}])";
  CopyObject(r, v);
  ASSERT_TRUE(v.Context.has_value());
  EXPECT_EQ(v.Context->at(0).Content, "hi");

  vo::ChatRole absent;
  model::ChatRole back;
  CopyObject(absent, back);
  // In the other direction an absent context is written as the text "null", not as an empty
  // string.
  EXPECT_EQ(back.Context, "null");
  CopyObject(v, back);
  // The round trip gives back exactly the text that was decoded above.
  EXPECT_EQ(back.Context, R"([{"role":"user","content":"hi"}])");
  EXPECT_EQ(back.Key, "gpt");
}

namespace {
// Pairs by name with Dst: A and B widen within their kind, from 32 to 64 bits, while C and D
// differ in signedness.
struct Src {
  int32_t A = -3;
  float B = 1.5f;
  uint64_t C = 7;
  int64_t D = 4;
};
struct Dst {
  int64_t A = 0;
  double B = 0;
  // The starting values 11 and 12 differ from zero and from the source's 7 and 4, so a copy or a
  // reset would show.
  int64_t C = 11;   // unsigned into signed: unchanged
  uint64_t D = 12;  // signed into unsigned: unchanged
};
// Boost.Describe lists the members for reflection; one left out of the list would be invisible to
// code that walks it.
BOOST_DESCRIBE_STRUCT(Src, (), (A, B, C, D))
BOOST_DESCRIBE_STRUCT(Dst, (), (A, B, C, D))
}  // namespace

TEST(CopyObject, NumericWideningOnly) {
  Dst d;
  CopyObject(Src{}, d);
  EXPECT_EQ(d.A, -3);
  // 1.5 is exact in both float and double, so widening adds no rounding error.
  EXPECT_DOUBLE_EQ(d.B, 1.5);
  EXPECT_EQ(d.C, 11);
  EXPECT_EQ(d.D, 12u);
}

TEST(CopyObject, ChatConfigTextIsDecodedFreshOrLeftAlone) {
  // Sets several members away from their defaults, so that keeping, replacing and merging give
  // different results.
  types::ChatConfig prior;
  prior.ApiURL = "https://up";
  prior.Model = "old";
  prior.Temperature = 0.9f;
  prior.MaxTokens = 7;
  prior.ApiKey = "sk-old";
  types::ChatConfig only_model;
  only_model.Model = "gpt-4";
  types::ChatConfig only_tokens;
  only_tokens.MaxTokens = 1024;
  struct Case {
    const char* text;
    types::ChatConfig want;
  };
  // A text that decodes replaces the settings whole: members it lacks are zero, not kept.
  for (const auto& c :
       {Case{R"({"model":"gpt-4"})", only_model},
        Case{R"({"max_tokens":1024,"unknown":[1]})", only_tokens}, Case{"{}", types::ChatConfig{}},
        Case{"", prior}, Case{"null", prior}, Case{R"({"model":5})", prior}, Case{"[1]", prior}}) {
    model::User u;
    u.ChatConfig = c.text;
    vo::User v;
    v.ChatConfig = prior;
    CopyObject(u, v);
    // Streaming the text names the failing case, as all of them share this line.
    EXPECT_EQ(v.ChatConfig, c.want) << c.text;
  }
}
