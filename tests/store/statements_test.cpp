// The typed operations against the real server.
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "store/model/records.hpp"
#include "support/test_db.hpp"

namespace {

using model::ApiKey;
using model::ChatItem;
using model::ChatRole;
using model::Config;
using model::User;

using StatementsTest = DbTest;

// Id and both times stay unset, because Create fills them in. Status is true so that the queries
// below that ask for status = true find the user.
User NewUser(std::string name, int64_t calls = 10) {
  User u;
  u.Username = std::move(name);
  u.Password = "digest";
  u.Calls = calls;
  u.Status = true;
  return u;
}

TEST_F(StatementsTest, CreateAssignsIdAndTimesAndWritesEveryColumn) {
  User u = NewUser("alice");
  u.ChatConfig = R"({"model":"gpt-4"})";
  u.LastLoginAt = 1700000000;
  ASSERT_TRUE(Sync(db->Create(u)));
  // Create writes the new id and times back into the record it was given, which is why the tests
  // can use u.Id without reading the row again.
  EXPECT_GT(u.Id, 0u);
  EXPECT_NE(u.CreatedAt, model::Time{});
  // Both times must come from one reading of the clock; two readings could differ by a millisecond
  // and fail here.
  EXPECT_EQ(u.CreatedAt, u.UpdatedAt);

  auto back = Sync(db->FirstById<User>(u.Id));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->Username, "alice");
  EXPECT_EQ(back->ChatConfig, R"({"model":"gpt-4"})");
  EXPECT_EQ(back->Calls, 10);
  EXPECT_TRUE(back->Status);
  EXPECT_EQ(back->LastLoginAt, 1700000000);
  EXPECT_EQ(back->CreatedAt, u.CreatedAt);  // millisecond times come back exactly

  User second = NewUser("bob");
  ASSERT_TRUE(Sync(db->Create(second)));
  EXPECT_GT(second.Id, u.Id);
}

TEST_F(StatementsTest, CreateKeepsGivenTimes) {
  model::HistoryMessage h;
  h.ChatId = "c1";
  h.Type = "prompt";
  // 1690000000 seconds is 04:26:40 UTC on 22 July 2023. With the 123 ms added it must appear in
  // the column as 04:26:40.123, which shows that times are stored in UTC and keep their
  // milliseconds.
  h.CreatedAt = model::Time{std::chrono::seconds(1690000000)} + std::chrono::milliseconds(123);
  h.UpdatedAt = h.CreatedAt;
  ASSERT_TRUE(Sync(db->Create(h)));
  auto back = Sync(db->FirstById<model::HistoryMessage>(h.Id));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->CreatedAt, h.CreatedAt);
  // Reading the column as text bypasses the layer's own conversion. A time zone shift made on
  // writing and undone on reading would pass the check above but not this one.
  EXPECT_EQ(testdb::Scalar("SELECT created_at FROM quillon_chat_history"),
            "2023-07-22 04:26:40.123");
}

TEST_F(StatementsTest, FirstFindsByConditionOrSaysRecordNotFound) {
  for (auto name : {"carol", "dave", "erin"}) {
    User u = NewUser(name);
    ASSERT_TRUE(Sync(db->Create(u)));
  }
  // A condition that is just a column name, without a placeholder, stands for equality with the
  // single value given.
  auto bare = Sync(db->First<User>("username", {"dave"}));
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(bare->Username, "dave");

  auto both = Sync(db->First<User>("username = ? AND status = ?", {"erin", true}));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->Username, "erin");

  auto none = Sync(db->First<User>("username = ?", {"nobody"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "record not found");
  EXPECT_TRUE(none.error().not_found);

  // A lookup by an id that no row has ends like an unmatched condition: an error with not_found
  // set, not an empty record.
  auto by_id = Sync(db->FirstById<User>(999999));
  ASSERT_FALSE(by_id);
  EXPECT_TRUE(by_id.error().not_found);

  // For a read, an empty condition matches every row, unlike in Delete and UpdateColumn, which
  // refuse it. Descending ids put the last insert, erin, first.
  auto newest = Sync(db->First<User>("", {}, "id DESC"));
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->Username, "erin");
}

TEST_F(StatementsTest, FindWithListOrderLimitOffsetAndCount) {
  for (int i = 1; i <= 5; ++i) {
    ChatItem c;
    c.ChatId = "chat-" + std::to_string(i);
    // Odd numbers go to user 7 (chats 1, 3 and 5) and even ones to user 8 (chats 2 and 4); the
    // expected lists and counts below follow from this split.
    c.UserId = i % 2 ? 7 : 8;
    c.RoleId = static_cast<uint64_t>(i);
    ASSERT_TRUE(Sync(db->Create(c)));
  }
  auto mine = Sync(db->Find<ChatItem>("user_id = ?", {uint64_t{7}}, "id DESC"));
  ASSERT_TRUE(mine);
  std::vector<std::string> ids;
  for (const auto& c : *mine) ids.push_back(c.ChatId);
  EXPECT_EQ(ids, (std::vector<std::string>{"chat-5", "chat-3", "chat-1"}));

  // Offset 1 passes over chat-1, and Limit 2 then takes chat-2 and chat-3.
  auto page = Sync(db->Find<ChatItem>(store::Query().Order("id ASC").Limit(2).Offset(1)));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].ChatId, "chat-2");

  // MySQL has no OFFSET without a LIMIT, so the layer has to supply one itself when only Offset is
  // set. Skipping three of five rows leaves two.
  auto skipped = Sync(db->Find<ChatItem>(store::Query().Order("id ASC").Offset(3)));
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->size(), 2u);

  // A whole list is bound to one placeholder and counts as one value. Ids 2 and 4 exist and 9 does
  // not, so two rows match.
  auto listed = Sync(db->Find<ChatItem>("role_id IN ?", {std::vector<uint64_t>{2, 4, 9}}));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);
  auto by_text = Sync(db->Find<ChatItem>("chat_id IN ?", {std::vector<std::string>{"chat-1"}}));
  ASSERT_TRUE(by_text);
  EXPECT_EQ(by_text->size(), 1u);
  // MySQL rejects "IN ()" as a syntax error. An empty list must still give a statement that
  // succeeds and matches nothing, so callers need no check of their own.
  auto empty_list = Sync(db->Find<ChatItem>("chat_id IN ?", {std::vector<std::string>{}}));
  ASSERT_TRUE(empty_list) << empty_list.error().message;
  EXPECT_TRUE(empty_list->empty());

  auto all = Sync(db->Find<ChatItem>());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 5u);
  EXPECT_EQ(Sync(db->Count<ChatItem>()).value(), 5);
  EXPECT_EQ(Sync(db->Count<ChatItem>("user_id = ?", {uint64_t{8}})).value(), 2);
}

TEST_F(StatementsTest, SingleColumnUpdateLeavesUpdatedAtWhileSaveAndUpdatesRefreshIt) {
  ApiKey k;
  k.Value = "sk-1";
  // A creation time years in the past lets the later checks ask for a strictly greater UpdatedAt
  // without sleeping between statements.
  k.CreatedAt = model::Time{std::chrono::seconds(1600000000)};
  k.UpdatedAt = k.CreatedAt;
  ASSERT_TRUE(Sync(db->Create(k)));

  auto changed =
      Sync(db->UpdateColumn<ApiKey>("id = ?", {k.Id}, "last_used_at", int64_t{1700000000}));
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(*changed, 1);
  auto after_column = Sync(db->FirstById<ApiKey>(k.Id)).value();
  EXPECT_EQ(after_column.LastUsedAt, 1700000000);
  EXPECT_EQ(after_column.UpdatedAt, k.UpdatedAt);

  after_column.Value = "sk-2";
  // UpdatedAt is not in the list of fields, yet it must be refreshed along with the named one.
  ASSERT_TRUE(Sync(db->Updates(after_column, {"Value"})));
  auto after_updates = Sync(db->FirstById<ApiKey>(k.Id)).value();
  EXPECT_EQ(after_updates.Value, "sk-2");
  EXPECT_GT(after_updates.UpdatedAt, k.UpdatedAt);
  EXPECT_EQ(after_updates.CreatedAt, k.CreatedAt);

  after_updates.UserId = 3;
  // The old time is put back into the record on purpose. If Save stored the value it was given,
  // the row would equal k.UpdatedAt and the check for a later time would fail.
  after_updates.UpdatedAt = k.UpdatedAt;
  ASSERT_TRUE(Sync(db->Save(after_updates)));
  auto after_save = Sync(db->FirstById<ApiKey>(k.Id)).value();
  EXPECT_EQ(after_save.UserId, 3u);
  EXPECT_GT(after_save.UpdatedAt, k.UpdatedAt);
  EXPECT_EQ(after_save.UpdatedAt, after_updates.UpdatedAt);  // the record holds what was stored
  EXPECT_EQ(after_save.CreatedAt, k.CreatedAt);
}

TEST_F(StatementsTest, UpdatesWritesOnlyTheNamedFields) {
  User u = NewUser("frank");
  u.Nickname = "old";
  ASSERT_TRUE(Sync(db->Create(u)));
  u.Nickname = "new";
  u.Avatar = "a.png";
  u.Calls = 999;  // not named: stays as stored
  // A field may be named by its member, as Nickname is, or by its column, as avatar is. The result
  // is the number of rows changed.
  ASSERT_EQ(Sync(db->Updates(u, {"Nickname", "avatar"})).value(), 1);
  auto back = Sync(db->FirstById<User>(u.Id)).value();
  EXPECT_EQ(back.Nickname, "new");
  EXPECT_EQ(back.Avatar, "a.png");
  EXPECT_EQ(back.Calls, 10);

  // A name that matches no field is an error that quotes the name; it is not silently skipped.
  auto unknown = Sync(db->Updates(u, {"NoSuchField"}));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("NoSuchField"), std::string::npos);
}

// Eight threads each subtract 1 five times, so 100 must end at 60. The server evaluates the
// expression inside the UPDATE, where the row is locked; reading the value first and writing back
// the result would lose steps when threads overlap.
TEST_F(StatementsTest, ExpressionUpdatesFromManyTasksAddUp) {
  User u = NewUser("grace", 100);
  ASSERT_TRUE(Sync(db->Create(u)));
  auto before = Sync(db->FirstById<User>(u.Id)).value();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) {
        // Each thread waits for its own statement before sending the next, so up to eight updates
        // compete for the same row at a time.
        auto r = store::RunSync(
            db->UpdateColumn<User>("id = ?", {u.Id}, "calls", store::Expr{"calls - ?", {1}}));
        EXPECT_TRUE(r) << r.error().message;
      }
    });
  }
  for (auto& t : threads) t.join();
  auto after = Sync(db->FirstById<User>(u.Id)).value();
  EXPECT_EQ(after.Calls, 60);
  // An expression update is still a single-column update and leaves UpdatedAt alone.
  EXPECT_EQ(after.UpdatedAt, before.UpdatedAt);
}

TEST_F(StatementsTest, DeleteByConditionAndRefusals) {
  for (auto marker : {"a", "b", "c"}) {
    ChatRole r;
    // The Key member is stored in the column named marker, and conditions have to use the column
    // name.
    r.Key = marker;
    ASSERT_TRUE(Sync(db->Create(r)));
  }
  EXPECT_EQ(Sync(db->Delete<ChatRole>("marker IN ?", {std::vector<std::string>{"a", "b"}})).value(),
            2);
  EXPECT_EQ(Sync(db->Count<ChatRole>()).value(), 1);

  struct Refusal {
    std::string_view name;
    store::Result<int64_t> result;
    std::string_view says;
  };
  // The initializers run these statements one after another while the array is built, and the loop
  // below only inspects the stored results. Each must be refused with its own message, such as two
  // placeholders against one value.
  Refusal refusals[] = {
      {"delete without condition", Sync(db->Delete<ChatRole>("", {})), "no condition"},
      {"update without condition", Sync(db->UpdateColumn<ChatRole>("", {}, "sort", int64_t{1})),
       "no condition"},
      {"unknown column", Sync(db->UpdateColumn<ChatRole>("id = ?", {1}, "nope", int64_t{1})),
       "unknown column"},
      {"too few values", Sync(db->Delete<ChatRole>("marker = ? AND sort = ?", {"c"})),
       "2 placeholders for 1 values"},
      {"too many values", Sync(db->Count<ChatRole>("marker = ?", {"c", "d"})),
       "1 placeholders for 2"},
      {"bare unknown column", Sync(db->Count<ChatRole>("nope", {"c"})), "unknown column"},
  };
  for (auto& r : refusals) {
    ASSERT_FALSE(r.result) << r.name;
    EXPECT_NE(r.result.error().message.find(r.says), std::string::npos)
        << r.name << ": " << r.result.error().message;
  }
  // Role "c" is the one row left by the delete above. It must still be there, which shows that the
  // refused deletes removed nothing.
  EXPECT_EQ(Sync(db->Count<ChatRole>()).value(), 1);
}

TEST_F(StatementsTest, FirstOrCreateReadsOrInserts) {
  Config c;
  c.Key = "system";
  c.Config = R"({"title":"T"})";
  // The result tells whether a row was inserted: true here, with c.Id filled in as by Create. When
  // the condition finds a row, the result is false and the record is overwritten with what is
  // stored.
  auto created = Sync(db->FirstOrCreate(c, "marker = ?", {"system"}));
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_TRUE(*created);
  EXPECT_GT(c.Id, 0u);

  Config again;
  again.Key = "system";
  // This text differs from the stored one, so the last check can tell a record that was read from
  // one left as it was passed in.
  again.Config = "{}";
  auto found = Sync(db->FirstOrCreate(again, "marker = ?", {"system"}));
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  EXPECT_EQ(again.Id, c.Id);
  EXPECT_EQ(again.Config, R"({"title":"T"})");
}

TEST_F(StatementsTest, SettingsRowsWithoutTimesSaveByIdAndTheChatRowIsThere) {
  // The test does not insert this row, so the database it starts with must already contain it.
  auto chat = Sync(db->First<Config>("marker = ?", {"chat"}));
  ASSERT_TRUE(chat) << chat.error().message;
  EXPECT_EQ(chat->Config,
            R"({"api_url":"https://api.openai.com/v1/chat/completions","model":"gpt-3.5-turbo",)"
            R"("temperature":0.7,"max_tokens":1024,"enable_context":true,"enable_history":true,)"
            R"("api_key":""})");
  chat->Config = R"({"model":"gpt-4"})";
  ASSERT_TRUE(Sync(db->Save(*chat)));
  EXPECT_EQ(Sync(db->FirstById<Config>(chat->Id)).value().Config, R"({"model":"gpt-4"})");
}

TEST_F(StatementsTest, ResultsResumeOnTheCallersExecutorWithoutBlockingIt) {
  User u = NewUser("heidi");
  ASSERT_TRUE(Sync(db->Create(u)));
  // Only this thread runs the context, so a coroutine that resumed on a database thread would show
  // a different thread id.
  boost::asio::io_context io;
  std::thread::id io_thread = std::this_thread::get_id();
  bool resumed_on_caller = false;
  int ticks = 0;
  bool done = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // Slow on purpose: the server sleeps once per matching row.
        auto n = co_await db->Count<User>("SLEEP(?) = 0", {0.3});
        EXPECT_TRUE(n) << n.error().message;
        resumed_on_caller = std::this_thread::get_id() == io_thread;
        done = true;
      },
      boost::asio::detached);
  // The second coroutine measures whether the loop stays free. One matching row makes the
  // statement take about 300 ms, enough for up to 30 ticks of 10 ms; asking for more than 5 leaves
  // room for a slow machine. It stops once done is set, which lets io.run() return.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
        while (!done) {
          t.expires_after(std::chrono::milliseconds(10));
          co_await t.async_wait(boost::asio::use_awaitable);
          ++ticks;
        }
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(resumed_on_caller);
  EXPECT_GT(ticks, 5);  // the loop kept running while the statement ran elsewhere
}

}  // namespace

namespace {

// Handlers write these calls inside coroutines, braced value lists and all.
boost::asio::awaitable<void> AccountFlow(store::Mysql& db) {
  // EXPECT is used throughout because ASSERT expands to a plain return, which a coroutine does not
  // allow. For the same reason each result is tested before it is dereferenced.
  User u = NewUser("ivy", 3);
  EXPECT_TRUE(co_await db.Create(u));
  auto found = co_await db.First<User>("username", {"ivy"});
  EXPECT_TRUE(found);
  u.Nickname = "Ivy";
  // value_or(-1) turns a failed statement into a number that cannot match, so the check reports it
  // without touching an absent value.
  EXPECT_EQ((co_await db.Updates(u, {"Nickname", "LastLoginAt"})).value_or(-1), 1);
  std::vector<std::string_view> changed{"Avatar"};
  // The list of fields can also be put together at run time and handed over through store::Fields.
  // Avatar was not changed, and the update must succeed all the same.
  EXPECT_TRUE(co_await db.Updates(u, store::Fields(changed)));
  EXPECT_TRUE(
      co_await db.UpdateColumn<User>("id = ?", {u.Id}, "calls", store::Expr{"calls - ?", {1}}));
  auto page =
      co_await db.Find<User>(store::Query().Where("id = ? AND status = ?", {u.Id, true}).Limit(1));
  EXPECT_EQ(page.value_or(std::vector<User>{}).size(), 1u);
  // Calls started at 3 and the expression took off 1, so the row is found under 2.
  EXPECT_EQ((co_await db.Count<User>("calls = ?", {2})).value_or(-1), 1);
  auto tx = co_await db.Begin();
  EXPECT_TRUE(tx);
  if (tx) {
    // The delete sees the row and removes it inside the transaction. The rollback must bring it
    // back, with the nickname and the count of 2 written before Begin.
    EXPECT_EQ((co_await tx->Delete<User>("username = ? AND id = ?", {"ivy", u.Id})).value_or(-1),
              1);
    EXPECT_TRUE(co_await tx->Rollback());
  }
  auto back = co_await db.FirstById<User>(u.Id);
  EXPECT_TRUE(back);
  if (back) {
    EXPECT_EQ(back->Nickname, "Ivy");
    EXPECT_EQ(back->Calls, 2);
  }
}

TEST_F(StatementsTest, CallFormsWorkInsideCoroutines) { Sync(AccountFlow(*db)); }

}  // namespace
