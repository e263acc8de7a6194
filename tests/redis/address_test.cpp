// Redis addresses and the [Redis] table of the configuration file.
#include <gtest/gtest.h>

#include "core/config.hpp"
#include "redis/options.hpp"

namespace {

TEST(RedisAddress, Forms) {
  struct Case {
    std::string text;
    std::string host;  // empty: refused
    uint16_t port;
  };
  // Without a port the default 6379 is used. Brackets are removed from the host, and an IPv6
  // address without them is refused, since its last colon could also start a port. An empty host,
  // an empty port, trailing letters and 70000, above the limit of 65535, are refused too.
  for (const auto& c : std::vector<Case>{{"127.0.0.1:6380", "127.0.0.1", 6380},
                                         {"redis.internal", "redis.internal", 6379},
                                         {"[::1]:7000", "::1", 7000},
                                         {"[::1]", "::1", 6379},
                                         {"::1", "", 0},
                                         {"host:", "", 0},
                                         {":6379", "", 0},
                                         {"host:70000", "", 0},
                                         {"host:12x", "", 0},
                                         {"[::1", "", 0}}) {
    auto a = redis::ParseAddress(c.text);
    if (c.host.empty()) {
      EXPECT_FALSE(a) << c.text;
      continue;
    }
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
  }
}

TEST(RedisConfig, ReadWhenPresentNeverWritten) {
  // The table and one key are in lower case on purpose: names are matched without regard to case.
  auto config = core::DecodeConfig(
      "Listen = \"127.0.0.1:1\"\n[redis]\n  addr = \"10.0.0.5:6380\"\n  Password = \"pw\"\n"
      "  DB = 2\n  Prefix = \"chat1:\"\n");
  ASSERT_TRUE(config) << config.error();
  EXPECT_TRUE(config->Redis.Enabled());
  EXPECT_EQ(config->Redis.Addr, "10.0.0.5:6380");
  EXPECT_EQ(config->Redis.Password, "pw");
  EXPECT_EQ(config->Redis.DB, 2);
  EXPECT_EQ(config->Redis.Prefix, "chat1:");

  auto plain = core::DecodeConfig("Listen = \"127.0.0.1:1\"\n");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->Redis.Enabled());
  // The prefix has a default even when Redis is off; only the address is left for the table to
  // supply.
  EXPECT_EQ(plain->Redis.Prefix, "vesperine:");

  // Even a configuration that was read with the table is written back without it.
  EXPECT_EQ(core::EncodeConfig(*config).find("Redis"), std::string::npos);
  EXPECT_EQ(core::EncodeConfig(core::NewDefaultConfig()).find("Redis"), std::string::npos);
}

TEST(RedisConfig, RefusedValues) {
  // The last text has the right type but a malformed address, so addresses are already checked
  // while the file is decoded, not at the first connection.
  for (const char* text : {"Redis = 1\n", "[Redis]\nAddr = 6379\n", "[Redis]\nDB = -1\n",
                           "[Redis]\nDB = \"1\"\n", "[Redis]\nAddr = \"::1\"\n"}) {
    auto config = core::DecodeConfig(text);
    EXPECT_FALSE(config) << text;
  }
}

}  // namespace
