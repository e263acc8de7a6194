// The optional [Upstream] table: deadlines of upstream requests.
#include <gtest/gtest.h>

#include "core/config.hpp"

namespace {

// The wanted values stand in the order connect, header, stall. A missing table gives 10, 120 and
// 60, and a missing key keeps its own default: the last case sets just the stall deadline and gets
// 10, 120, 5. That case also shows that table and key names match in any letter case.
TEST(UpstreamConfig, ReadWhenPresentAndNeverWritten) {
  struct Case {
    const char* text;
    types::UpstreamConfig want;
  } cases[] = {
      {"Listen = \"x\"\n", {10, 120, 60}},
      {"[Upstream]\nConnectTimeout = 3\nHeaderTimeout = 30\nStallTimeout = 20\n", {3, 30, 20}},
      {"[upstream]\nstalltimeout = 5\n", {10, 120, 5}},
  };
  for (const auto& c : cases) {
    auto config = core::DecodeConfig(c.text);
    ASSERT_TRUE(config) << c.text << config.error();
    EXPECT_EQ(config->Upstream, c.want) << c.text;
  }
  auto fresh = core::NewDefaultConfig();
  // A value other than the default, so that leaving the table out cannot be put down to there
  // being nothing to write.
  fresh.Upstream.StallTimeout = 5;
  EXPECT_EQ(core::EncodeConfig(fresh).find("Upstream"), std::string::npos);
}

// Each text breaks one rule: not a table, a string, a fraction, zero, a negative number, and a
// value above the upper limit. The error has to name the table so that the reader of the config
// can find the entry.
TEST(UpstreamConfig, RefusesWhatIsNoDeadline) {
  const char* cases[] = {
      "Upstream = 5\n",
      "[Upstream]\nStallTimeout = \"60\"\n",
      "[Upstream]\nStallTimeout = 1.5\n",
      "[Upstream]\nConnectTimeout = 0\n",
      "[Upstream]\nHeaderTimeout = -1\n",
      "[Upstream]\nHeaderTimeout = 86401\n",
  };
  for (const char* text : cases) {
    auto config = core::DecodeConfig(text);
    ASSERT_FALSE(config) << text;
    EXPECT_NE(config.error().find("Upstream"), std::string::npos) << config.error();
  }
}

}  // namespace
