// Opening the handle, the pool's limits and a connection lost under it.
#include "store/mysql/connection.hpp"

#include <cstdlib>

#include "metrics/metrics.hpp"
#include "store/model/records.hpp"
#include "store/mysql/pool.hpp"
#include "support/test_db.hpp"
#include "types/app_config.hpp"

namespace {

// Each call builds a handle of its own from the default limits, with nothing but the DSN set. A
// failure comes back as the error half of the result.
std::expected<std::shared_ptr<store::Mysql>, store::DbError> Open(std::string dsn) {
  types::AppConfig app;
  app.MysqlDns = std::move(dsn);
  return store::NewMysql(store::NewDbConfig(), app);
}

TEST(NewMysql, RefusesWhatItCannotReach) {
  struct Case {
    std::string dsn;
    std::string_view says;
  };
  // The last two DSNs are well formed, so their errors can come only from connecting: NewMysql has
  // to try the server before it returns, not at the first statement.
  const Case cases[] = {
      {"", "invalid DSN: missing the slash separating the database name"},
      {"u:p@tcp(127.0.0.1:1)/db", "Can't connect"},
      {"u:p@unix(/nonexistent/mysqld.sock)/db", "Can't connect"},
  };
  for (const auto& c : cases) {
    auto h = Open(c.dsn);
    ASSERT_FALSE(h) << c.dsn;
    EXPECT_NE(h.error().message.find(c.says), std::string::npos)
        << c.dsn << " -> " << h.error().message;
  }
}

// A skip in SetUp keeps the test body from running at all. Unlike the DbTest cases, the tests here
// open handles or connections of their own.
class NewMysqlOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testdb::Available())
      GTEST_SKIP() << "VESPERINE_TEST_DSN is not set: no database to test against";
  }
};

TEST_F(NewMysqlOnServer, OpensOverTcpAndUnixSocket) {
  auto tcp = Open(testdb::Dsn());
  ASSERT_TRUE(tcp) << tcp.error().message;
  EXPECT_TRUE(store::RunSync((*tcp)->First<model::Config>("marker", {"chat"})));

  // The TCP half has already run here, so without a socket the test is reported as skipped
  // although that half passed.
  const char* socket = std::getenv("VESPERINE_TEST_DB_SOCKET");
  if (!socket) GTEST_SKIP() << "VESPERINE_TEST_DB_SOCKET is not set";
  auto unix = Open("root@unix(" + std::string(socket) + ")/" + testdb::Name() + "?charset=utf8mb4");
  ASSERT_TRUE(unix) << unix.error().message;
  EXPECT_TRUE(store::RunSync((*unix)->First<model::Config>("marker", {"chat"})));
}

TEST_F(NewMysqlOnServer, ServerRefusalsCarryTheServersText) {
  auto dsn = *store::ParseDsn(testdb::Dsn());
  std::string addr = "tcp(" + dsn.host + ":" + std::to_string(dsn.port) + ")";
  struct Case {
    std::string dsn;
    std::string_view says;
  };
  // Each case gets one thing wrong and keeps the rest of the working DSN, so the refusal can be
  // about that alone: the password first, then the database name.
  const Case cases[] = {
      {dsn.user + ":wrong@" + addr + "/" + testdb::Name(), "Access denied"},
      {dsn.user + ":" + dsn.password + "@" + addr + "/no_such_db_here", "Unknown database"},
  };
  for (const auto& c : cases) {
    auto h = Open(c.dsn);
    ASSERT_FALSE(h) << c.dsn;
    EXPECT_NE(h.error().message.find(c.says), std::string::npos) << h.error().message;
  }
}

using FaultTest = DbTest;

// Kills every connection to this process's database but the fixture's own.
void KillPooled() {
  // CONNECTION_ID() is the connection that runs this query. Killing it too would break the testdb
  // calls that follow.
  auto ids = testdb::Rows("SELECT id FROM information_schema.processlist WHERE db = '" +
                          testdb::Name() + "' AND id <> CONNECTION_ID()");
  // Guards against a test that passes because nothing was killed. ASSERT returns from this helper
  // only; the calling test goes on.
  ASSERT_FALSE(ids.empty());
  for (const auto& r : ids) testdb::Exec("KILL " + r[0]);
}

TEST_F(FaultTest, AKilledConnectionFailsOneStatementAndIsReplaced) {
  ASSERT_TRUE(Sync(db->Count<model::User>()));  // at least one pooled connection
  KillPooled();

  // The client learns of the kill only by using the connection, so this statement pays for it and
  // isn't quietly retried. The one after it must get a fresh connection.
  auto failed = Sync(db->Count<model::User>());
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().message.empty());
  auto next = Sync(db->Count<model::User>());
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(*next, 0);
}

TEST_F(FaultTest, AConnectionLostInsideATransactionFailsItsStatements) {
  auto tx = Sync(db->Begin());
  ASSERT_TRUE(tx);
  KillPooled();
  model::ChatRole r;
  r.Key = "lost";
  // A transaction lives on one connection. Its statements can't move to another, since the server
  // dropped the earlier work along with the connection.
  EXPECT_FALSE(Sync(tx->Create(r)));
  EXPECT_FALSE(Sync(tx->Commit()));
  EXPECT_TRUE(Sync(db->Count<model::ChatRole>()));
}

TEST_F(FaultTest, PoolRenewsOldConnectionsAndBoundsOpenOnes) {
  auto dsn = *store::ParseDsn(testdb::Dsn());
  // Limits small enough to reach in a test: the 250 ms sleep below outlasts the 200 ms lifetime,
  // and two held connections fill the pool.
  store::detail::Pool pool(dsn, {.max_open = 2,
                                 .max_idle = 1,
                                 .lifetime = std::chrono::milliseconds(200),
                                 .wait = std::chrono::milliseconds(100)});
  unsigned long first = 0;
  {
    auto a = pool.TryAcquire();
    ASSERT_TRUE(a) << a.error().message;
    // The server's id for the connection tells a reused one from a new one. Leaving the scope
    // hands the connection back to the pool.
    first = (*a)->ServerId();
  }
  {
    auto again = pool.TryAcquire();
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->ServerId(), first);  // idle connection reused
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  auto renewed = pool.TryAcquire();
  ASSERT_TRUE(renewed);
  EXPECT_NE((*renewed)->ServerId(), first);  // past its lifetime: replaced

  auto second = pool.TryAcquire();
  ASSERT_TRUE(second);
  auto third = pool.TryAcquire();  // both slots taken
  ASSERT_FALSE(third);
  EXPECT_NE(third.error().message.find("in use"), std::string::npos);
  // Gives back one of the two slots while `second` still holds the other, so the next acquire has
  // room.
  renewed->Release();
  EXPECT_TRUE(pool.TryAcquire());
}

}  // namespace

namespace {

// A mix of more statements than a connection keeps prepared used to empty its whole cache,
// so that every statement of a busy server was prepared again, a round trip each time.
TEST_F(NewMysqlOnServer, AConnectionKeepsItsStatementsPreparedAcrossAMixOfThem) {
  auto dsn = store::ParseDsn(testdb::Dsn());
  ASSERT_TRUE(dsn);
  auto conn = store::detail::Connection::Open(*dsn);
  ASSERT_TRUE(conn) << conn.error().message;
  // Returns the round trips one pass cost, as a difference, so the counter's earlier value doesn't
  // matter. The number is part of the SQL text, which makes each kind a statement of its own to
  // prepare; only the parameter is shared.
  auto pass = [&](int kinds) {
    const uint64_t before = metrics::DbRoundTrips();
    for (int i = 0; i < kinds; ++i) {
      store::detail::Statement st;
      st.sql = "SELECT ? + " + std::to_string(i);
      st.params = {int64_t{1}};
      st.columns = {store::detail::ColumnKind::Int};
      auto r = (*conn)->Execute(st);
      EXPECT_TRUE(r) << r.error().message;
    }
    return metrics::DbRoundTrips() - before;
  };
  constexpr int kKinds = 40;
  EXPECT_EQ(pass(kKinds), 2u * kKinds);  // each prepared, then run
  // 80 round trips in the first pass, 40 in this one. Had even a single statement been dropped
  // from the cache, preparing it again would make this 41 or more.
  EXPECT_EQ(pass(kKinds), 1u * kKinds);  // each only run
}

}  // namespace
