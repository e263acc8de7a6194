// What the schema itself guarantees: unique keys, whole texts, transactions, UTC times.
#include <cstdlib>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <thread>

#include "store/model/records.hpp"
#include "support/test_db.hpp"

namespace {

using namespace model;
using IntegrityTest = DbTest;

TEST_F(IntegrityTest, UniqueKeysRefuseASecondRow) {
  struct Case {
    std::string_view what;
    std::function<store::Result<void>()> insert;
    std::string_view key;
  };
  // These helpers hand back the result of Create unchecked, so they serve both for the first rows,
  // which must go in, and for the second ones, which must not.
  auto user = [&](std::string name) {
    User u;
    u.Username = std::move(name);
    return Sync(db->Create(u));
  };
  auto chat = [&](std::string id) {
    ChatItem c;
    c.ChatId = std::move(id);
    return Sync(db->Create(c));
  };
  auto role = [&](std::string key) {
    ChatRole r;
    r.Key = std::move(key);
    return Sync(db->Create(r));
  };
  auto settings = [&](std::string key) {
    Config c;
    c.Key = std::move(key);
    return Sync(db->Create(c));
  };
  ASSERT_TRUE(user("admin"));
  ASSERT_TRUE(chat("c-1"));
  ASSERT_TRUE(role("gpt"));
  // The inserts are lambdas, so none runs before the loop calls it, after the first rows exist.
  // The quotes belong to the searched text: the whole key name must match, which shows which
  // unique key refused. "Admin" collides with "admin" because the comparison ignores letter case.
  // The settings case needs no first row here, as loading the schema already put the chat row in.
  const Case cases[] = {
      {"user name", [&] { return user("admin"); }, "'username'"},
      {"user name in other letter case", [&] { return user("Admin"); }, "'username'"},
      {"chat id", [&] { return chat("c-1"); }, "'chat_id'"},
      {"role key", [&] { return role("gpt"); }, "'marker'"},
      {"settings key (the initial chat row)", [&] { return settings("chat"); }, "'marker'"},
  };
  for (const auto& c : cases) {
    auto r = c.insert();
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().message.find("Duplicate entry"), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find(c.key), std::string::npos) << r.error().message;
  }
  // A refused insert leaves no row behind.
  EXPECT_EQ(Sync(db->Count<User>()).value(), 1);
  EXPECT_EQ(Sync(db->Count<Config>()).value(), 1);
}

TEST_F(IntegrityTest, TextsComeBackUnchanged) {
  // Grows past 1048593 bytes. The running number makes each line different, so a lost, repeated or
  // swapped piece would show, and the multi-byte characters would suffer from a cut at the wrong
  // byte.
  std::string big;
  for (size_t i = 0; big.size() < (1u << 20) + 17; ++i)
    big += "第" + std::to_string(i) + "行 ✓ 🙂\n";
  struct Case {
    std::string_view what;
    std::string text;
  };
  const Case cases[] = {
      {"Chinese", "你好，世界！我是一个聊天机器人。"},
      {"emoji outside the basic plane", "🚀🧪𝄞"},
      {"quotes and backslashes", "it's \"quoted\" \\ ? ; -- comment"},
      {"one megabyte and more", big},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    HistoryMessage h;
    h.ChatId = "c";
    h.Content = c.text;
    ASSERT_TRUE(Sync(db->Create(h))) << c.what;
    // Relies on Create having filled in h.Id with the id of the new row.
    auto back = Sync(db->FirstById<HistoryMessage>(h.Id));
    ASSERT_TRUE(back) << c.what;
    // The sizes give a short message when they differ. The contents are compared inside
    // EXPECT_TRUE, because a failing EXPECT_EQ would print both texts, a megabyte each for `big`.
    EXPECT_EQ(back->Content.size(), c.text.size()) << c.what;
    EXPECT_TRUE(back->Content == c.text) << c.what;
  }
  // Many long rows at once, through one result.
  auto all = Sync(db->Find<HistoryMessage>("", {}, "id ASC"));
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), std::size(cases));
  // Ids grow in the order of insertion, so index 3 is the fourth case. A case added ahead of it
  // shifts this index.
  EXPECT_TRUE((*all)[3].Content == big);
}

TEST_F(IntegrityTest, TransactionsCommitOrLeaveNothing) {
  {
    auto tx = Sync(db->Begin());
    ASSERT_TRUE(tx) << tx.error().message;
    for (auto key : {"r1", "r2"}) {
      ChatRole r;
      r.Key = key;
      ASSERT_TRUE(Sync(tx->Create(r)));
    }
    EXPECT_EQ(Sync(tx->Count<ChatRole>()).value(), 2);  // visible inside
    EXPECT_EQ(Sync(db->Count<ChatRole>()).value(), 0);  // not outside
    ASSERT_TRUE(Sync(tx->Rollback()));
    // Once rolled back, the transaction is closed, and a statement sent through it is an error; it
    // doesn't fall back to running outside.
    EXPECT_FALSE(tx->Open());
    EXPECT_FALSE(Sync(tx->Count<ChatRole>()));
  }
  EXPECT_EQ(Sync(db->Count<ChatRole>()).value(), 0);

  {
    // Moved out of the result into a local, so the end of the scope destroys a transaction that is
    // still open.
    auto tx = Sync(db->Begin()).value();
    ChatRole r;
    r.Key = "dropped";
    ASSERT_TRUE(Sync(tx.Create(r)));
  }  // dropped while open: rolled back on the database threads
  // The rollback happens on another thread, so wait until the server lists no open transaction,
  // for at most 100 rounds of 10 ms, about a second.
  for (int i = 0;
       i < 100 && testdb::Scalar("SELECT COUNT(*) FROM information_schema.innodb_trx") != "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Sync(db->Count<ChatRole>()).value(), 0);

  auto tx = Sync(db->Begin()).value();
  ChatRole kept;
  kept.Key = "kept";
  ASSERT_TRUE(Sync(tx.Create(kept)));
  ChatRole dup;
  dup.Key = "kept";
  // A duplicate key undoes the failed statement alone. The transaction stays open, and the commit
  // below still keeps the first row.
  EXPECT_FALSE(Sync(tx.Create(dup)));
  ASSERT_TRUE(Sync(tx.Commit()));
  EXPECT_FALSE(Sync(tx.Commit()));
  auto rows = Sync(db->Find<ChatRole>()).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Key, "kept");
}

TEST_F(IntegrityTest, AnInlineTransactionCommitsWhatItsBodyDidOrNothing) {
  // A body that fails after a write leaves nothing, and its error is the answer.
  auto failed = Sync(
      db->InTransaction([](store::InlineTx& tx) -> boost::asio::awaitable<store::Result<void>> {
        // The body's result decides the outcome: an error returned from it rolls back, a plain
        // result commits. Checks in here must be EXPECT, since ASSERT uses a bare return, which a
        // coroutine doesn't allow.
        ChatRole r;
        r.Key = "gone";
        if (auto made = co_await tx.Create(r); !made) co_return std::unexpected(made.error());
        EXPECT_EQ((co_await tx.Count<ChatRole>()).value(), 1);  // visible inside
        ChatRole dup;
        dup.Key = "gone";
        auto again = co_await tx.Create(dup);
        if (!again) co_return std::unexpected(again.error());
        co_return store::Result<void>{};
      }));
  ASSERT_FALSE(failed);
  // 1062 is MySQL's code for a duplicate entry, so the caller gets the statement's own error and
  // not a general one about the rollback.
  EXPECT_EQ(failed.error().code, 1062u);
  EXPECT_EQ(Sync(db->Count<ChatRole>()).value(), 0);

  // One that throws is rolled back too.
  auto thrown = Sync(
      db->InTransaction([](store::InlineTx& tx) -> boost::asio::awaitable<store::Result<void>> {
        ChatRole r;
        r.Key = "thrown";
        (void)co_await tx.Create(r);
        // The exception doesn't reach the caller: its text becomes the message of the error
        // result.
        throw std::runtime_error("body gave up");
      }));
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message, "body gave up");
  EXPECT_EQ(Sync(db->Count<ChatRole>()).value(), 0);

  auto kept = Sync(
      db->InTransaction([](store::InlineTx& tx) -> boost::asio::awaitable<store::Result<void>> {
        for (auto key : {"k1", "k2"}) {
          ChatRole r;
          r.Key = key;
          if (auto made = co_await tx.Create(r); !made) co_return std::unexpected(made.error());
        }
        co_return store::Result<void>{};
      }));
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(Sync(db->Count<ChatRole>()).value(), 2);
}

TEST_F(IntegrityTest, RowTimesAreUtcWhateverTheLocalZone) {
  const char* old = std::getenv("TZ");
  // Copied, because the pointer from getenv may not survive the setenv below.
  std::string saved = old ? old : "";
  // Shanghai is eight hours ahead of UTC, so a local time slipping in anywhere would be off by
  // 28800 seconds, far beyond the 5 allowed below.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  UserLoginLog log;
  log.Username = "ivan";
  ASSERT_TRUE(Sync(db->Create(log)));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Read while the changed zone is still in force, so that turning the row's text into a time is
  // tested as well as writing it.
  auto back = Sync(db->FirstById<UserLoginLog>(log.Id)).value();
  // NOW() and column defaults follow the session zone, which is UTC on every connection.
  auto utc_session = Sync(db->Count<UserLoginLog>("@@session.time_zone = ?", {"+00:00"}));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // The zone is restored ahead of the checks below, so that an ASSERT among them returning early
  // can't leave it changed for later tests.
  tzset();

  EXPECT_LE(std::abs(UnixSeconds(back.CreatedAt) - now), 5);
  // The same age worked out by the server alone, without the client's conversion of times.
  EXPECT_LE(
      std::abs(std::stoll(testdb::Scalar(
          "SELECT TIMESTAMPDIFF(SECOND, created_at, UTC_TIMESTAMP()) FROM quillon_user_login_logs "
          "WHERE username = 'ivan'"))),
      5);
  ASSERT_TRUE(utc_session) << utc_session.error().message;
  // The condition doesn't look at the row: it holds for every row or for none. With one login row,
  // 1 means the session is at +00:00 and 0 that it isn't.
  EXPECT_EQ(*utc_session, 1);
}

TEST_F(IntegrityTest, SchemaLoadsAgainWithoutErrorsOrDuplicates) {
  User u;
  u.Username = "judy";
  ASSERT_TRUE(Sync(db->Create(u)));
  ASSERT_NO_THROW(testdb::LoadSchema());
  ASSERT_NO_THROW(testdb::LoadSchema());
  // Still one settings row, so the initial one isn't inserted again; the user row shows that the
  // tables aren't dropped and remade.
  EXPECT_EQ(Sync(db->Count<Config>()).value(), 1);
  EXPECT_EQ(Sync(db->Count<User>()).value(), 1);
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                           testdb::Name() + "'"),
            "8");
}

TEST_F(IntegrityTest, EveryColumnIsNotNullWithADefault) {
  // Selects the offenders, so an empty result passes. Auto-increment columns are let off having a
  // default, but not being NOT NULL.
  auto open = testdb::Rows(
      "SELECT table_name, column_name FROM information_schema.columns WHERE table_schema = '" +
      testdb::Name() +
      "' AND (is_nullable = 'YES' OR (column_default IS NULL AND extra NOT LIKE "
      "'%auto_increment%'))");
  for (const auto& r : open) ADD_FAILURE() << r[0] << "." << r[1];
}

TEST_F(IntegrityTest, AMissingTableIsNamedInTheError) {
  testdb::Exec("DROP TABLE quillon_chat_roles");
  auto r = Sync(db->Find<ChatRole>());
  // Put back before the checks, so that the table exists again for later tests even when the
  // ASSERT returns early.
  testdb::LoadSchema();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(testdb::Name() + ".quillon_chat_roles' doesn't exist"),
            std::string::npos)
      << r.error().message;
}

}  // namespace
