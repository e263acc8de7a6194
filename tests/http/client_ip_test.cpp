// The client address of a request: one text form for every address, and forwarding headers
// believed only from a trusted proxy.
#include "http/client_ip.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "http/context.hpp"
#include "http/engine.hpp"
#include "support/http_client.hpp"
#include "support/tcp_forwarder.hpp"

namespace {

namespace ip = boost::asio::ip;
using boost::asio::awaitable;

http::TrustedProxies Trust(const std::vector<std::string>& entries) {
  return http::TrustedProxies::Parse(entries).value();
}

TEST(CanonicalAddress, OneTextFormPerAddress) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: no address
  };
  const Case cases[] = {
      {"2001:DB8::0001", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8::1", "2001:db8::1"},
      // The longest run of zero groups is compressed, the first of equal runs.
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      // A single zero group stays.
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"::", "::"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"1::", "1::"},
      {"FE80::ABCD:EF", "fe80::abcd:ef"},
      // IPv4-mapped reads as IPv4; the older IPv4-compatible form is plain IPv6.
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"::FFFF:C000:0201", "192.0.2.1"},
      {"::192.0.2.1", "::c000:201"},
      {"192.0.2.1", "192.0.2.1"},
      {"", nullptr},
      {"01.2.3.4", nullptr},  // leading zeros: octal to some readers
      {"1.2.3", nullptr},
      {"256.1.1.1", nullptr},
      {"2001:db8::1::2", nullptr},
      {"fe80::1%eth0", nullptr},
      {" 192.0.2.1", nullptr},
      {"example.com", nullptr},
      {"[2001:db8::1]", nullptr},
      {"192.0.2.1:80", nullptr},
  };
  for (const auto& c : cases) {
    auto got = http::CanonicalAddress(std::string_view(c.text));
    if (c.canonical == nullptr) {
      EXPECT_FALSE(got) << c.text << " -> " << *got;
    } else {
      EXPECT_EQ(got.value_or("(none)"), c.canonical) << c.text;
    }
  }
  EXPECT_EQ(http::CanonicalAddress(ip::make_address("::ffff:10.1.2.3")), "10.1.2.3");
}

TEST(ClientAddressGroup, IPv4ItselfIPv6ItsSlash64) {
  struct Case {
    const char* canonical;
    const char* group;
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
      {"2001:db8::1", "2001:db8::/64"},
      {"::1", "::/64"},
      {"2001:db8:0:0:1::", "2001:db8::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::ClientAddressGroup(c.canonical), c.group) << c.canonical;
}

TEST(TrustedProxies, AddressesAndRanges) {
  auto trusted = Trust(
      {"127.0.0.0/8", "::1/128", "10.1.0.0/16", "192.0.2.7", "2001:db8:ff::/48", "172.16.5.9/12"});
  struct Case {
    const char* address;
    bool trusted;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.3", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},  // a dual-stack listener's IPv4 peer
      {"10.1.200.3", true},
      {"10.2.0.1", false},
      {"192.0.2.7", true},
      {"192.0.2.8", false},
      {"2001:db8:ff:1::5", true},
      {"2001:db8:fe::5", false},
      {"172.31.0.1", true},  // bits past the prefix are ignored
      {"172.32.0.1", false},
      {"::2", false},
      {"::ffff:10.2.0.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trusted.Contains(ip::make_address(c.address)), c.trusted) << c.address;
  EXPECT_FALSE(http::TrustedProxies().Contains(ip::make_address("127.0.0.1")));

  for (const char* bad : {"10.0.0.0/33", "::1/129", "10.0.0.0/", "10.0.0.0/8x", "nonsense", "",
                          "fe80::1%eth0", "10.0.0.0/-1"}) {
    auto parsed = http::TrustedProxies::Parse({"127.0.0.1", bad});
    ASSERT_FALSE(parsed) << bad;
    EXPECT_NE(parsed.error().find(std::string("\"") + bad + "\""), std::string::npos)
        << parsed.error();
  }
}

TEST(ResolveClientIP, ForwardingHeadersOnlyFromTrustedProxies) {
  const auto trusted = Trust({"127.0.0.0/8", "::1/128", "10.0.0.0/8"});
  struct Case {
    const char* peer;
    const char* forwarded_for;
    const char* real_ip;
    const char* client;
  };
  const Case cases[] = {
      // A stranger names nobody but itself.
      {"203.0.113.5", "198.51.100.1", "198.51.100.2", "203.0.113.5"},
      {"2001:db8::5", "198.51.100.1", "", "2001:db8::5"},
      {"::ffff:203.0.113.5", "198.51.100.1", "", "203.0.113.5"},
      // Through a trusted proxy: the right-most entry that is no proxy of ours.
      {"127.0.0.1", "198.51.100.1", "", "198.51.100.1"},
      {"127.0.0.1", "198.51.100.1, 10.0.0.2", "", "198.51.100.1"},
      {"127.0.0.1", "6.6.6.6, 198.51.100.1", "",
       "198.51.100.1"},  // the left one is the client's say
      {"127.0.0.1", "6.6.6.6, 198.51.100.1, 10.9.9.9, 127.0.0.1", "", "198.51.100.1"},
      {"::1", "203.0.113.7", "", "203.0.113.7"},
      {"::ffff:127.0.0.1", "203.0.113.7", "", "203.0.113.7"},
      {"127.0.0.1", "2001:DB8::0001", "", "2001:db8::1"},
      {"127.0.0.1", "::ffff:203.0.113.7", "", "203.0.113.7"},
      {"127.0.0.1", " 203.0.113.7 ", "", "203.0.113.7"},
      // Every entry a proxy, none or a bad one: X-Real-IP, then the peer.
      {"127.0.0.1", "10.0.0.2, 127.0.0.1", "198.51.100.3", "198.51.100.3"},
      {"127.0.0.1", "10.0.0.2", "", "127.0.0.1"},
      {"127.0.0.1", "", "198.51.100.3", "198.51.100.3"},
      {"127.0.0.1", "unknown, 10.0.0.1", "198.51.100.2", "198.51.100.2"},
      {"127.0.0.1", "198.51.100.1,,10.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "01.2.3.4", "", "127.0.0.1"},
      {"127.0.0.1", "unknown", "also-bad", "127.0.0.1"},
      {"127.0.0.1", "", "2001:0DB8::7", "2001:db8::7"},
      {"127.0.0.1", "", "", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::ResolveClientIP(trusted, ip::make_address(c.peer), c.forwarded_for, c.real_ip),
              c.client)
        << c.peer << " | " << c.forwarded_for << " | " << c.real_ip;
  }
}

// Over real connections: the engine trusts 127.0.0.2 only, where a relay connects from;
// the test itself connects from 127.0.0.1.
class ClientAddressOverSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Group("/api/").GET("ip", [](http::Context& c) -> awaitable<void> {
      c.Data(200, "text/plain", c.ClientIP());
      co_return;
    });
    engine_.SetTrustedProxies(Trust({"127.0.0.2"}));
    engine_.SetThreads(1);
    ASSERT_TRUE(engine_.Listen("127.0.0.1:0"));
    port_ = engine_.Port();
    serving_ = std::thread([this] { (void)engine_.Serve(); });
  }
  void TearDown() override {
    engine_.Stop();
    serving_.join();
  }

  http::Engine engine_;
  uint16_t port_ = 0;
  std::thread serving_;
};

TEST_F(ClientAddressOverSockets, ForgedHeadersFromAStrangerAreIgnored) {
  auto got = testkit::Get(port_, "/api/ip",
                          {{"X-Forwarded-For", "203.0.113.9"}, {"X-Real-IP", "203.0.113.10"}});
  EXPECT_EQ(got.body, "127.0.0.1");
}

TEST_F(ClientAddressOverSockets, ATrustedProxyNamesTheClient) {
  testkit::TcpForwarder proxy("127.0.0.1", port_, "127.0.0.2");
  struct Case {
    testkit::HeaderList headers;
    const char* client;
  };
  const Case cases[] = {
      {{}, "127.0.0.2"},
      {{{"X-Forwarded-For", "203.0.113.9"}}, "203.0.113.9"},
      // What the client sent itself stands left of what the proxy appended.
      {{{"X-Forwarded-For", "6.6.6.6, 2001:DB8::0009"}}, "2001:db8::9"},
      // Several lines are one list.
      {{{"X-Forwarded-For", "6.6.6.6"}, {"X-Forwarded-For", "203.0.113.9, 127.0.0.2"}},
       "203.0.113.9"},
      {{{"X-Forwarded-For", "127.0.0.2"}, {"X-Real-IP", "203.0.113.11"}}, "203.0.113.11"},
      // Two X-Real-IP lines name no one.
      {{{"X-Real-IP", "203.0.113.11"}, {"X-Real-IP", "203.0.113.12"}}, "127.0.0.2"},
  };
  for (const auto& c : cases) {
    std::string names;
    for (const auto& [name, value] : c.headers) names += name + ": " + value + "; ";
    EXPECT_EQ(testkit::Get(proxy.Port(), "/api/ip", c.headers).body, c.client) << names;
  }
}

}  // namespace
