// The optional [Metrics] table of the configuration file.
#include "core/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(MetricsConfig, ReadWhenPresent) {
  struct Case {
    const char* text;
    const char* listen;
  };
  // Table and key names are matched without regard to case, and an unknown key is passed over,
  // leaving the listener unset.
  const std::vector<Case> cases = {
      {"Listen = \"0.0.0.0:5678\"\n", ""},  // absent: no listener
      {"[Metrics]\n  Listen = \"127.0.0.1:9464\"\n", "127.0.0.1:9464"},
      {"[metrics]\nlisten = \"[::1]:9464\"\n", "[::1]:9464"},
      {"[Metrics]\n  Other = 1\n", ""},
  };
  for (const auto& c : cases) {
    auto config = core::DecodeConfig(c.text);
    ASSERT_TRUE(config) << c.text << config.error();
    EXPECT_EQ(config->Metrics.Listen, c.listen) << c.text;
  }
}

TEST(MetricsConfig, WrongTypesStopTheStart) {
  // The first text has a number where a string belongs, the second a string where the table
  // belongs. Both errors must name the table, so that the operator can find the entry.
  for (const char* text : {"[Metrics]\n  Listen = 9464\n", "Metrics = \"127.0.0.1:9464\"\n"}) {
    auto config = core::DecodeConfig(text);
    ASSERT_FALSE(config) << text;
    EXPECT_THAT(config.error(), testing::HasSubstr("Metrics")) << text;
  }
}

TEST(MetricsConfig, NeverWrittenIntoANewFile) {
  auto config = core::NewDefaultConfig();
  EXPECT_EQ(config.Metrics.Listen, "");
  config.Metrics.Listen = "127.0.0.1:9464";
  // The first letter is left out so that both spellings, Metrics and metrics, would be caught.
  EXPECT_THAT(core::EncodeConfig(config), testing::Not(testing::HasSubstr("etrics")));
}

}  // namespace
