// The Redis error counter against a real private redis-server: an error reply and a lost
// server count, a good reply does not.
#include <gtest/gtest.h>

#include "metrics/catalogue.hpp"
#include "redis/client.hpp"
#include "redis/test_loop.hpp"
#include "support/private_redis.hpp"

namespace {

TEST(RedisErrors, CountFailedCommandsAndLostConnections) {
  redistest::TestLoop loop;
  testsupport::PrivateRedis server;
  const redis::Options options = redistest::Fast(server);
  redis::Client client(loop.Executor(), options);
  ASSERT_TRUE(redistest::WaitUntil([&] { return client.Connected(); }));
  auto errors = [] { return metrics::Process().redis_errors.Value(); };
  const uint64_t at_start = errors();

  ASSERT_TRUE(loop.Run(client.Command({"PING"})));
  EXPECT_EQ(errors(), at_start);
  EXPECT_FALSE(loop.Run(client.Command({"NO-SUCH-COMMAND"})));
  EXPECT_EQ(errors(), at_start + 1);

  server.Kill();
  EXPECT_FALSE(loop.Run(client.Command({"PING"})));
  EXPECT_GE(errors(), at_start + 2);
}

}  // namespace
