// Statements sent together in one round trip: the values as literals, the outcomes in
// order, and a transaction that a failed statement leaves behind rolled back.
#include "store/mysql/batch.hpp"

#include <string>

#include "metrics/metrics.hpp"
#include "store/model/records.hpp"
#include "support/test_db.hpp"

namespace {

using BatchTest = DbTest;

model::HistoryMessage Row(std::string content) {
  model::HistoryMessage row;
  row.ChatId = "chat-1";
  row.UserId = 7;
  row.Type = "prompt";
  row.Content = std::move(content);
  row.Tokens = -3;
  row.CreatedAt = row.UpdatedAt = model::Time{std::chrono::milliseconds(1700000000123)};
  return row;
}

// Texts that an escape done wrong would cut, change or turn into SQL of their own; one
// too long for a single packet goes statement by statement, with the same outcome.
TEST_F(BatchTest, ValuesComeBackAsWritten) {
  const std::vector<std::string> texts = {
      "",
      "it's \"quoted\" `ticked`",
      "back\\slash\\'; DROP TABLE quillon_users; -- ?",
      std::string("nul\0byte", 8),
      "line\nfeed\r\x1a",
      "中文 and 😀",
      std::string((1 << 20) + 17, 'x') + "'",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    store::Batch batch;
    batch.Begin();
    model::HistoryMessage row = Row(text);
    const size_t insert = batch.Create(row);
    const size_t commit = batch.Commit();
    auto out = Sync(db->RunBatch(std::move(batch)));
    ASSERT_FALSE(out.error) << out.error->message;
    ASSERT_EQ(out.done.size(), commit + 1);
    auto back = Sync(db->FirstById<model::HistoryMessage>(out.done[insert].insert_id));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->Content, text);
    EXPECT_EQ(back->Tokens, -3);
    EXPECT_EQ(back->UserId, 7u);
    EXPECT_EQ(back->CreatedAt, row.CreatedAt);
  }
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_users"), "0");
}

TEST_F(BatchTest, OneRoundTripWithRowsAndCountsInOrder) {
  testdb::Exec("INSERT INTO quillon_users (username, calls) VALUES ('alice', 3)");
  store::Batch batch;
  const size_t update = batch.Add("UPDATE quillon_users SET calls = calls - ? WHERE username = ?",
                                  {int64_t{1}, std::string("alice")});
  const size_t read = batch.Select<model::User>("username = ?", {std::string("alice")});
  const size_t none = batch.Select<model::User>("username = ?", {std::string("bob")});
  const uint64_t before = metrics::DbRoundTrips();
  auto out = Sync(db->RunBatch(std::move(batch)));
  EXPECT_EQ(metrics::DbRoundTrips() - before, 1u);
  ASSERT_FALSE(out.error) << out.error->message;
  ASSERT_EQ(out.done.size(), 3u);
  EXPECT_EQ(out.done[update].affected, 1u);
  auto users = store::Batch::Rows<model::User>(out.done[read]);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].Username, "alice");
  EXPECT_EQ(users[0].Calls, 2);
  EXPECT_NE(users[0].CreatedAt, model::Time{});
  EXPECT_TRUE(out.done[none].rows.empty());
}

// Whether or not the batch is too long for one packet.
TEST_F(BatchTest, AFailedStatementRollsBackWhatItsTransactionDid) {
  for (const size_t length : {size_t{5}, (size_t{1} << 20) + 1}) {
    SCOPED_TRACE(length);
    store::Batch batch;
    batch.Begin();
    model::HistoryMessage row = Row(std::string(length, 'y'));
    batch.Create(row);
    const size_t failing = batch.Add("INSERT INTO no_such_table VALUES (1)");
    batch.Commit();
    batch.Add("SELECT 1", {}, {store::detail::ColumnKind::Int});
    auto out = Sync(db->RunBatch(std::move(batch)));
    ASSERT_TRUE(out.error);
    EXPECT_FALSE(out.lost);
    EXPECT_EQ(out.done.size(), failing);
    EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history"), "0");
    // The connection is back in step for whatever comes next.
    auto next = Sync(db->Count<model::HistoryMessage>());
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(*next, 0);
  }
}

}  // namespace
