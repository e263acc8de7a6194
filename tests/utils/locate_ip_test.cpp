/*
 * Builds a small region database in memory and checks how a found region text is shortened to a
 * place name, with an empty string when the lookup fails.
 */
#include "utils/region/locate_ip.hpp"

#include <gtest/gtest.h>

#include "region_fixture.hpp"

TEST(LocateIp, JoinsCountryProvinceCityOrFallsBack) {
  auto s = utils::RegionSearcher::FromBuffer(test_region::BuildDb({
      {"1.0.0.0", "1.0.0.255", "a|b|c|d|e"},
      {"2.0.0.0", "2.0.0.255", "a|b|c|d"},
      {"3.0.0.0", "3.0.0.255", "a|b|c"},
      {"4.0.0.0", "4.0.0.255", "whole text"},
      {"5.0.0.0", "5.0.0.255", "中国|0|广东省|深圳市|电信"},
      {"6.0.0.0", "6.0.0.255", ""},
      {"7.0.0.0", "7.0.0.255", "|||"},
  }));
  ASSERT_TRUE(s.has_value()) << s.error();
  // Fields one, three and four are joined once there are at least four; with fewer, the first
  // stands alone. Empty fields still get their dashes, so "|||" gives "--".
  const std::pair<const char*, const char*> cases[] = {
      {"1.0.0.1", "a-c-d"},
      {"2.0.0.1", "a-c-d"},
      {"3.0.0.1", "a"},
      {"4.0.0.1", "whole text"},
      {"5.0.0.1", "中国-广东省-深圳市"},
      {"6.0.0.1", ""},
      {"7.0.0.1", "--"},
      {"9.0.0.1", ""},  // not covered
      {"::1", ""},      // not IPv4
  };
  for (auto [ip, place] : cases) EXPECT_EQ(utils::LocateIp(*s, ip), place) << ip;
}
