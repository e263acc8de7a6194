// The Redis client against a real private redis-server: replies of every type, AUTH
// and SELECT, and a server that is missing, killed, restarted or stuck, with the
// client recovering by itself each time.
#include "redis/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "redis/subscriber.hpp"
#include "redis/test_loop.hpp"
#include "support/private_redis.hpp"

namespace {

using redis::Error;
using redis::Reply;
using redistest::WaitUntil;

using redistest::Fast;

// Gives each test an event loop and a redis-server of its own. Clients are created in the test
// bodies, so they are destroyed before the loop whose executor they use.
class RedisClient : public ::testing::Test {
 protected:
  // Blocks the test thread until the coroutine has finished on the loop, so commands sent through
  // it run one after another.
  redis::Result Command(redis::Client& client, std::vector<std::string> args) {
    return loop.Run(client.Command(std::move(args)));
  }
  std::unique_ptr<redis::Client> Connect(redis::Options options) {
    auto client = std::make_unique<redis::Client>(loop.Executor(), std::move(options));
    // Connecting happens in the background after construction, so the client is handed out once it
    // reports ready.
    EXPECT_TRUE(WaitUntil([&] { return client->Connected(); }));
    return client;
  }

  redistest::TestLoop loop;
  testsupport::PrivateRedis server;
};

TEST_F(RedisClient, RepliesOfEveryType) {
  auto client = Connect(Fast(server));
  // The length of 6 is given because the text holds a zero byte, at which a plain literal would
  // end. The line break inside is also the protocol's own terminator, so it shows that values are
  // read by length.
  const std::string binary("a\0b\r\nc", 6);

  auto set = Command(*client, {"SET", "k", binary});
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->type, Reply::Type::Status);
  EXPECT_EQ(set->text, "OK");
  EXPECT_EQ(Command(*client, {"GET", "k"}).value().String(), binary);
  // A missing key is nil, which differs from the empty string stored in the list below.
  EXPECT_TRUE(Command(*client, {"GET", "missing"}).value().IsNil());
  EXPECT_EQ(Command(*client, {"INCRBY", "n", "41"}).value().integer, 41);

  ASSERT_TRUE(Command(*client, {"RPUSH", "list", "x", "", "z"}));
  auto list = Command(*client, {"LRANGE", "list", "0", "-1"});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->type, Reply::Type::Array);
  ASSERT_EQ(list->elements.size(), 3u);
  EXPECT_EQ(list->elements[1].String(), "");

  // An error reply is an error, with the server's text; the connection stays usable.
  auto wrong = Command(*client, {"INCR", "k"});
  // The key holds binary text, so it cannot be incremented and the server refuses.
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, Error::Kind::Server);
  EXPECT_TRUE(wrong.error().message.starts_with("ERR")) << wrong.error().message;
  EXPECT_EQ(Command(*client, {"GET", "k"}).value().String(), binary);
}

TEST_F(RedisClient, LargeValuesTakeManyReadsAndWrites) {
  auto client = Connect(Fast(server));
  std::string big(3 << 20, 'x');
  // Puts a letter that depends on the position at every 4093rd byte, such as 'a' at 0 and 'l' at
  // 4093. A lost or swapped block of the 3 MiB then changes the value, which a run of equal
  // characters could hide.
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(Command(*client, {"SET", "big", big}));
  auto got = Command(*client, {"GET", "big"});
  ASSERT_TRUE(got) << got.error().message;
  // Compared outside the macro so that a failure does not print megabytes.
  EXPECT_TRUE(got->String() == big);
}

TEST_F(RedisClient, ConcurrentCommandsGetTheirOwnReplies) {
  auto client = Connect(Fast(server));
  auto many = [&]() -> boost::asio::awaitable<bool> {
    std::vector<std::string> got(300);
    // The spawned coroutines refer to this counter and to got, both in this coroutine's frame, so
    // it must not return before the count reaches zero. Each one writes only its own element.
    std::atomic<int> left = 300;
    auto exec = co_await boost::asio::this_coro::executor;
    for (int i = 0; i < 300; ++i) {
      // Spawned without waiting, so many commands are under way on one client at once. The index
      // is copied, since the loop variable moves on.
      boost::asio::co_spawn(
          exec,
          [&, i]() -> boost::asio::awaitable<void> {
            const std::string v = std::to_string(i);
            auto set = redis::Args("SET", "key" + v, "value" + v);
            (void)co_await client->Command(std::move(set));
            auto get = redis::Args("GET", "key" + v);
            auto r = co_await client->Command(std::move(get));
            // An error text is stored in place of the value, so a failed command shows up as a
            // mismatch below.
            got[i] = r ? r->String().value_or("nil") : r.error().message;
            --left;
          },
          boost::asio::detached);
    }
    boost::asio::steady_timer timer(exec);
    while (left > 0) {
      timer.expires_after(std::chrono::milliseconds(5));
      // Waiting on a timer suspends this coroutine and lets the others run on the same executor; a
      // blocking wait could hold them up.
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    for (int i = 0; i < 300; ++i)
      if (got[i] != "value" + std::to_string(i)) co_return false;
    co_return true;
  };
  EXPECT_TRUE(loop.Run(many()));
}

TEST(RedisClientAuth, PasswordAndDatabase) {
  redistest::TestLoop loop;
  testsupport::PrivateRedis server("s3cret");
  auto options = Fast(server);
  options.password = "s3cret";
  options.db = 3;
  redis::Client client(loop.Executor(), options);
  ASSERT_TRUE(WaitUntil([&] { return client.Connected(); }));
  ASSERT_TRUE(loop.Run(client.Command({"SET", "where", "three"})));
  // Read through a separate connection: the key is in database 3 and absent from 0, so the client
  // had selected its database before the command was sent.
  EXPECT_EQ(server.Cli({"GET", "where"}, 3), "three");
  EXPECT_EQ(server.Cli({"EXISTS", "where"}, 0), "0");

  // A wrong password: never ready, and commands fail as values.
  options.password = "wrong";
  redis::Client refused(loop.Executor(), options);
  auto r = loop.Run(refused.Command({"GET", "where"}));
  ASSERT_FALSE(r);
  EXPECT_FALSE(refused.Connected());
}

TEST_F(RedisClient, ServerAbsentAtStartThenStarted) {
  // Killed before the client exists, so its very first attempt to connect fails.
  server.Kill();
  redis::Client client(loop.Executor(), Fast(server));
  auto early = Command(client, {"PING"});
  ASSERT_FALSE(early);
  // Refused, or reset when another program of this machine took the free port meanwhile.
  EXPECT_TRUE(early.error().kind == Error::Kind::NotConnected ||
              early.error().kind == Error::Kind::ConnectionLost)
      << early.error().message;
  EXPECT_FALSE(client.Connected());

  // The same client object must now connect without being told; its options are unchanged.
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return client.Connected(); }));
  auto pong = Command(client, {"PING"});
  ASSERT_TRUE(pong) << pong.error().message;
  EXPECT_EQ(pong->text, "PONG");
}

TEST_F(RedisClient, ServerKilledAndRestartedMidway) {
  auto client = Connect(Fast(server));
  // The callback may run on the loop's thread while the test reads the list. Both are declared
  // before the subscriber, so they outlive it.
  std::mutex lock;
  std::vector<std::string> heard;
  redis::Subscriber subscriber(loop.Executor(), Fast(server), {"news"},
                               [&](std::string_view channel, std::string_view message) {
                                 std::lock_guard guard(lock);
                                 heard.push_back(std::string(channel) + "=" + std::string(message));
                               });
  // Redis does not keep messages for subscribers that come later, so publishing must wait for the
  // subscription. PUBLISH returns the number of receivers, 1 for "news" and 0 for the other
  // channel.
  ASSERT_TRUE(WaitUntil([&] { return subscriber.Subscribed(); }));
  ASSERT_EQ(Command(*client, {"PUBLISH", "news", "one"}).value().integer, 1);
  ASSERT_EQ(Command(*client, {"PUBLISH", "other", "ignored"}).value().integer, 0);

  server.Kill();
  auto down = Command(*client, {"GET", "k"});
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().kind == Error::Kind::ConnectionLost ||
              down.error().kind == Error::Kind::NotConnected)
      << down.error().message;
  // Both must have noticed the loss before the restart; otherwise the next wait could be satisfied
  // by the old connection.
  EXPECT_TRUE(WaitUntil([&] { return !client->Connected() && !subscriber.Subscribed(); }));

  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return client->Connected() && subscriber.Subscribed(); }));
  ASSERT_TRUE(Command(*client, {"SET", "k", "v"}));
  EXPECT_EQ(Command(*client, {"GET", "k"}).value().String(), "v");
  EXPECT_EQ(Command(*client, {"PUBLISH", "news", "two"}).value().integer, 1);
  // The reply to PUBLISH and the delivery travel on different connections, so the second message
  // may arrive a little later.
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard guard(lock);
    return heard.size() == 2;
  }));
  std::lock_guard guard(lock);
  // Exactly two messages in order: the subscription was renewed after the restart, and nothing
  // came from the other channel.
  EXPECT_EQ(heard, (std::vector<std::string>{"news=one", "news=two"}));
}

TEST_F(RedisClient, StuckServerTimesOutAndIsLeftForANewConnection) {
  auto client = Connect(Fast(server));
  // The connection stays open but no reply comes, so only the client's own time limit can end the
  // command.
  server.Pause();
  const auto start = std::chrono::steady_clock::now();
  auto stuck = Command(*client, {"GET", "k"});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().kind, Error::Kind::Timeout);
  EXPECT_LT(waited, std::chrono::seconds(5));

  server.Resume();
  ASSERT_TRUE(WaitUntil([&] { return client->Connected(); }));
  // A late reply to the timed-out GET must not be taken for the answer to this command, which is
  // why the client leaves the old connection.
  auto pong = Command(*client, {"PING"});
  ASSERT_TRUE(pong) << pong.error().message;
  EXPECT_EQ(pong->text, "PONG");
}

TEST_F(RedisClient, StoppedClientFailsWhatWaits) {
  auto client = Connect(Fast(server));
  server.Pause();
  // Started through a future instead of the blocking helper, so the test thread is free to destroy
  // the client while the command waits.
  auto waiting = boost::asio::co_spawn(loop.Executor(), client->Command({"GET", "k"}),
                                       boost::asio::use_future);
  client.reset();
  // Destroying the client must complete the waiting command with an error; otherwise this call
  // would block forever.
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Stopped);
  server.Resume();
}

}  // namespace
