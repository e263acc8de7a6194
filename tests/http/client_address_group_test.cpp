/*
 * Runs a table of addresses through http::ClientAddressGroup and expects plain or mapped IPv4 back
 * as the plain address, IPv6 as its first 64 bits in short form, and text that is no address
 * unchanged.
 */
#include "http/client_ip.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ClientAddressGroup, Ipv4ItselfIpv6ItsSlash64) {
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:DB8:0001:0002::9", "2001:db8:1:2::/64"},
      {"2001:db8::1", "2001:db8::/64"},
      {"::1", "::/64"},
      {"::ffff:198.51.100.4", "198.51.100.4"},
      {"not an address", "not an address"},
      {"", ""},
  };
  for (auto [address, group] : cases)
    EXPECT_EQ(http::ClientAddressGroup(address), group) << address;
}

}  // namespace
