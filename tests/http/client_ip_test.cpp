#include "http/client_ip.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ClientIP, ForwardingHeadersFromIPv4PeersOnly) {
  struct Case {
    const char* peer;
    const char* forwarded_for;
    const char* real_ip;
    const char* client;
  };
  const Case cases[] = {
      {"10.0.0.9", "", "", "10.0.0.9"},
      // All entries IPv4: every one is a proxy, so the first entry is the client.
      {"10.0.0.9", "203.0.113.7, 10.0.0.1", "", "203.0.113.7"},
      // From the last entry back, the first non-IPv4 entry wins.
      {"10.0.0.9", "203.0.113.7, 2001:db8::1, 10.0.0.1", "", "2001:db8::1"},
      {"10.0.0.9", "2001:db8::1, 2001:db8::2", "", "2001:db8::2"},
      // IPv4-mapped entries count as IPv4.
      {"10.0.0.9", "::ffff:1.2.3.4, 5.6.7.8", "", "::ffff:1.2.3.4"},
      // A non-address entry met on the way makes the header absent.
      {"10.0.0.9", "unknown, 10.0.0.1", "198.51.100.2", "198.51.100.2"},
      {"10.0.0.9", "203.0.113.7,,10.0.0.1", "", "10.0.0.9"},
      {"10.0.0.9", "unknown", "also-bad", "10.0.0.9"},
      // Entries behind a non-IPv4 one are not examined.
      {"10.0.0.9", "junk, 2001:db8::1", "", "2001:db8::1"},
      {"10.0.0.9", "", "198.51.100.2", "198.51.100.2"},
      {"10.0.0.9", " 203.0.113.7 ", "", "203.0.113.7"},
      // Leading zeros are not an IPv4 address.
      {"10.0.0.9", "01.2.3.4", "", "10.0.0.9"},
      // IPv6 peers are taken as they are.
      {"::1", "203.0.113.7", "198.51.100.2", "::1"},
      {"2001:db8::5", "2001:db8::1", "", "2001:db8::5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::ResolveClientIP(c.peer, c.forwarded_for, c.real_ip), c.client)
        << c.peer << " | " << c.forwarded_for << " | " << c.real_ip;
  }
}

}  // namespace
