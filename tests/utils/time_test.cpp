#include "types/time.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UtcOffset, BothFormsAndTheirSigns) {
  struct Case {
    long seconds;
    const char *with_colon, *without;
  };
  const Case cases[] = {
      {0, "Z", "Z"},
      {8 * 3600, "+08:00", "+0800"},
      {-(3 * 3600 + 30 * 60), "-03:30", "-0330"},
      {5 * 3600 + 45 * 60 + 30, "+05:45", "+0545"},  // seconds are not shown
      {14 * 3600, "+14:00", "+1400"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(types::UtcOffset(c.seconds, true), c.with_colon) << c.seconds;
    EXPECT_EQ(types::UtcOffset(c.seconds, false), c.without) << c.seconds;
  }
}

}  // namespace
