// Tasks outnumbering the pool's connections and its threads: they wait their turn for a
// connection without holding a thread, so the ones that hold connections can always go on.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "store/model/records.hpp"
#include "store/mysql/executor.hpp"
#include "support/test_db.hpp"

namespace {

using namespace std::chrono_literals;
using model::HistoryMessage;
using store::detail::PoolLimits;

// Builds the handle straight from its Impl, because the number of connections and threads is what
// these tests vary. The DSN is the one the fixture already connects with.
std::shared_ptr<store::Mysql> SmallHandle(PoolLimits limits, std::size_t threads) {
  auto dsn = store::ParseDsn(testdb::Dsn());
  return std::make_shared<store::Mysql>(
      std::make_unique<store::Mysql::Impl>(store::NewDbConfig(), *dsn, limits, threads));
}

// Asks the server and counts the connections of the fixture too, so a caller has to compare with a
// count taken earlier.
int64_t ConnectionsToTheDatabase() {
  return std::stoll(testdb::Scalar(
      "SELECT COUNT(*) FROM information_schema.processlist WHERE db = '" + testdb::Name() + "'"));
}

// Suspends the coroutine on a timer of its own executor; the thread stays free to run the other
// tasks meanwhile.
boost::asio::awaitable<void> Pause() {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 5ms);
  co_await t.async_wait(boost::asio::use_awaitable);
}

// Begin, two writes and a commit, with pauses that keep the connection held across awaits.
boost::asio::awaitable<void> Exchange(store::Mysql& db, int n, std::vector<std::string>& errors) {
  // The transaction keeps its connection from here to the commit. Failures are collected as text,
  // in a vector without a lock, so the tasks must run on the one thread that calls io.run().
  auto tx = co_await db.Begin();
  if (!tx) {
    errors.push_back("begin: " + tx.error().message);
    co_return;
  }
  co_await Pause();
  HistoryMessage h;
  h.ChatId = "c" + std::to_string(n);
  h.Type = "prompt";
  if (auto r = co_await tx->Create(h); !r) errors.push_back("create: " + r.error().message);
  co_await Pause();
  // Create has stored the new row's id in h. Back at zero, the second insert gets an id of its own
  // instead of repeating the first.
  h.Id = 0;
  h.Type = "answer";
  if (auto r = co_await tx->Create(h); !r) errors.push_back("create: " + r.error().message);
  if (auto r = co_await tx->Commit(); !r) errors.push_back("commit: " + r.error().message);
}

boost::asio::awaitable<void> Counting(store::Mysql& db, std::vector<std::string>& errors) {
  if (auto n = co_await db.Count<HistoryMessage>(); !n)
    errors.push_back("count: " + n.error().message);
}

using PoolTest = DbTest;

TEST_F(PoolTest, ManyTransactionsAndStatementsShareTwoConnectionsOnTwoThreads) {
  const int64_t before = ConnectionsToTheDatabase();
  // Forty transactions and forty counts compete for two connections. The wait of 20 s is long
  // enough that an error points to a stuck pool rather than to a slow turn.
  auto small = SmallHandle({.max_open = 2, .max_idle = 2, .wait = 20s}, 2);
  constexpr int kTasks = 40;
  std::vector<std::string> errors;
  boost::asio::io_context io;
  for (int i = 0; i < kTasks; ++i) {
    boost::asio::co_spawn(io, Exchange(*small, i, errors), boost::asio::detached);
    boost::asio::co_spawn(io, Counting(*small, errors), boost::asio::detached);
  }
  io.run();

  EXPECT_TRUE(errors.empty()) << errors.size() << " failed, first: " << errors.front();
  // Each exchange writes a prompt and an answer, so 40 tasks leave 80 rows.
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history"),
            std::to_string(2 * kTasks));
  // The small handle is still alive and may keep two idle connections, so the growth may reach 2
  // but not pass it.
  EXPECT_LE(ConnectionsToTheDatabase() - before, 2);
}

boost::asio::awaitable<void> CountInTurn(store::Mysql& db, int n, std::vector<int>& served) {
  auto count = co_await db.Count<HistoryMessage>();
  if (count) served.push_back(n);
}

// Pauses first so that the counts started before it are already queued when the connection comes
// free.
boost::asio::awaitable<void> CommitLater(store::Tx& tx) {
  co_await Pause();
  auto committed = co_await tx.Commit();
  EXPECT_TRUE(committed);
}

TEST_F(PoolTest, WaitersAreServedInTheOrderTheyCame) {
  auto small = SmallHandle({.max_open = 1, .max_idle = 1, .wait = 20s}, 2);
  // Takes the only connection, so the counts below have to queue.
  auto tx = Sync(small->Begin());
  ASSERT_TRUE(tx) << tx.error().message;
  std::vector<int> served;
  boost::asio::io_context io;
  // Tasks start in the order they are spawned, so the queue is 0, 1, 2, 3. The commit is spawned
  // last and lets them through one after another.
  for (int i = 0; i < 4; ++i)
    boost::asio::co_spawn(io, CountInTurn(*small, i, served), boost::asio::detached);
  boost::asio::co_spawn(io, CommitLater(*tx), boost::asio::detached);
  io.run();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(PoolTest, AWaitPastTheLimitFailsWithTheLimitsError) {
  // The transaction below holds the one connection for longer than the 100 ms wait, so waiting
  // must end in an error.
  auto small = SmallHandle({.max_open = 1, .max_idle = 1, .wait = 100ms}, 2);
  auto tx = Sync(small->Begin());
  ASSERT_TRUE(tx) << tx.error().message;

  auto count = Sync(small->Count<HistoryMessage>());
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message, "all 1 database connections are in use");
  // Begin waits under the same limit as a single statement and fails with the same text, where the
  // number is max_open.
  auto second = Sync(small->Begin());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "all 1 database connections are in use");

  // The two waits that ran out must not have used up the slot: after the commit the next statement
  // gets it.
  ASSERT_TRUE(Sync(tx->Commit()));
  auto after = Sync(small->Count<HistoryMessage>());
  EXPECT_TRUE(after) << after.error().message;  // the slot is free again
}

}  // namespace
