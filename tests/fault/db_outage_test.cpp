// The database server killed during a prompt and started again, with the chat server
// running all along: honest notices while it is down, no half-written exchange, and
// prompts answered again once it is back.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/app_server.hpp"
#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "handler/routes.hpp"
#include "store/mysql/mysql.hpp"
#include "store/mysql/run_sync.hpp"
#include "support/chat_fixture.hpp"
#include "support/chat_stack.hpp"
#include "support/private_db.hpp"
#include "support/tcp_forwarder.hpp"
#include "types/app_config.hpp"
#include "utils/json.hpp"

namespace {

using Frames = std::vector<std::string>;

const Frames kFailureNotices = chattest::FailureNotices();

// As chattest::Eventually, for a call given back by retries that may each wait out a
// connect timeout.
bool Within(std::chrono::seconds limit, const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

Frames Concat(Frames a, const Frames& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class DatabaseOutage : public ::testing::Test {
 protected:
  // Where the chat server reaches the database.
  virtual std::string ServerDsn() { return database.Dsn(); }

  void SetUp() override {
    types::AppConfig app;
    app.MysqlDns = ServerDsn();
    db = store::NewMysql(store::NewDbConfig(), app).value();
    fake.SetScript([](const fake::RecordedRequest&) { return fake::Stream(); });
    server = std::make_unique<testkit::TestServer>(false, [this](core::AppServer& a) {
      a.Upstream.api_url = fake.Url();
      handler = testkit::NewChatStack(a, db);
      handler::RegisterChatRoutes(a.Engine, *handler);
      auto users = a.Engine.Group("/api/user/");
      users.GET("login", [](http::Context& c) -> boost::asio::awaitable<void> {
        (void)handler::SetLoginUser(c, static_cast<uint64_t>(param::GetInt(c, "id", 0)));
        resp::SUCCESS(c);
        co_return;
      });
      // What every signed-in request does first: the user's row.
      users.GET("me", [this](http::Context& c) -> boost::asio::awaitable<void> {
        if (auto user = co_await handler::RequireLogin(c, *db)) resp::SUCCESS(c, user->Username);
      });
    });

    model::ChatRole role;
    role.Key = role.Name = "programmer";
    role.Context = "null";
    role.Icon = "/images/avatar/programmer.jpg";
    role.Enable = true;
    ASSERT_TRUE(store::RunSync(db->Create(role)));
    role_id = role.Id;
    model::ApiKey key;
    key.Value = chattest::kPoolKey;
    ASSERT_TRUE(store::RunSync(db->Create(key)));
    model::User user;
    user.Username = user.Nickname = "alice";
    user.Calls = 10;
    user.Status = true;
    user.ChatConfig = JsonEncode(chattest::DefaultChatConfig());
    user.ChatRoles = R"({"programmer":1})";
    ASSERT_TRUE(store::RunSync(db->Create(user)));
    user_id = user.Id;

    types::ChatSession session;
    session.SessionId = "session-1";
    session.ClientIP = "127.0.0.1";
    session.Username = "alice";
    session.UserId = user_id;
    server->PutSession(session);
    jar.Take(testkit::Get(server->Port(), "/api/user/login?id=" + std::to_string(user_id)));
  }

  void TearDown() override {
    // The server goes first because its routes refer to the handler.
    server.reset();
    handler.reset();
  }

  std::unique_ptr<testkit::ChatSocket> Open(const std::string& chat_id) {
    return std::make_unique<testkit::ChatSocket>(
        server->Port(),
        testkit::ChatSocket::Target("session-1", chat_id, std::to_string(role_id), "gpt-3.5-turbo"),
        jar.With());
  }

  // Asks the database through the test's own helper and not through the server's store, so the
  // figure is what is really in the table.
  std::string Calls() {
    return database.Query("SELECT calls FROM quillon_users WHERE id = " + std::to_string(user_id));
  }
  std::string Count(const std::string& table, const std::string& where = "TRUE") {
    return database.Query("SELECT COUNT(*) FROM " + table + " WHERE " + where);
  }

  testsupport::PrivateDb database;
  fake::FakeUpstream fake;
  std::shared_ptr<store::Mysql> db;
  testkit::ChatStack handler;
  std::unique_ptr<testkit::TestServer> server;
  testkit::CookieJar jar;
  uint64_t role_id = 0;
  uint64_t user_id = 0;
};

TEST_F(DatabaseOutage, KilledDuringAPromptAndStartedAgain) {
  auto socket = Open("chat-1");
  socket->Send("hi");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());

  // Killed while the answer streams: the pieces arrive, the recording cannot be made.
  fake.Push(fake::Stream({.pieces = std::vector<std::string>(10, "p"), .pieces_per_second = 10}));
  socket->Send("again");
  // Reading the first piece proves that the prompt passed its database lookups and is streaming.
  // At ten pieces a second the other nine take most of a second more, which leaves time for the
  // kill to land before the recording.
  ASSERT_EQ(socket->Read(2), (Frames{"start", "middle:p"}));
  database.Kill();
  // Ten pieces less the one already read leaves nine. The failure notices then follow in the place
  // where a good answer has its end frame.
  Frames rest(9, "middle:p");
  rest.insert(rest.end(), kFailureNotices.begin(), kFailureNotices.end());
  EXPECT_EQ(socket->Read(rest.size()), rest);

  // While it is down: the failure notices, not "illegal user", and no "end".
  socket->Send("anyone there?");
  EXPECT_EQ(socket->Read(kFailureNotices.size()), kFailureNotices);

  database.Start();
  // Sent on the same socket: the outage must not have closed the connection, and the store has to
  // reach the restarted database by itself.
  socket->Send("back");
  EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());

  // Two whole exchanges and nothing of the one the outage cut; the calls of the failed
  // prompts came back once the database did.
  EXPECT_EQ(Count("quillon_chat_history", "type = 'prompt'"), "2");
  EXPECT_EQ(Count("quillon_chat_history", "type = 'reply'"), "2");
  EXPECT_EQ(Count("quillon_chat_history", "content = 'again'"), "0");
  // Both recorded exchanges belong to chat-1, so they share a single chat row.
  EXPECT_EQ(Count("quillon_chat_items"), "1");
  // Of the ten calls, "hi" and "back" cost one each, which leaves 8; "again" and "anyone there?"
  // cost nothing in the end. The check is repeated for a while because a call may be given back
  // later than the last answer arrives.
  EXPECT_TRUE(chattest::Eventually([&] { return Calls() == "8"; })) << Calls();
}

const Frames kDatabaseRefusal = {
    "start", "middle:数据库暂时无法访问，请稍后再试", "end",
    "error:The WebSocket stream was gracefully closed at both endpoints"};

TEST_F(DatabaseOutage, AChatThatCannotBeLookedUpIsNotOpened) {
  // Alice's chat exists; a socket that cannot read it must not open it with the query's
  // role and model, nor record anything into it.
  auto socket = Open("chat-1");
  socket->Send("hi");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  socket.reset();

  database.Kill();
  auto refused = Open("chat-1");
  EXPECT_EQ(refused->Read(4), kDatabaseRefusal);
  EXPECT_EQ(server->App().Chats.OpenSockets({user_id, "chat-1"}), 0u);
  EXPECT_TRUE(fake.Requests().size() == 1);

  database.Start();
  auto again = Open("chat-1");
  again->Send("back");
  EXPECT_EQ(again->ReadThroughEnd(), chattest::UsualFrames());
}

TEST_F(DatabaseOutage, ARoleThatCannotBeReadIsNotTakenForAMissingOne) {
  database.Query("RENAME TABLE quillon_chat_roles TO quillon_chat_roles_away");
  auto refused = Open("chat-new");
  EXPECT_EQ(refused->Read(4), kDatabaseRefusal);
  EXPECT_EQ(server->App().Chats.OpenSockets({user_id, "chat-new"}), 0u);
  database.Query("RENAME TABLE quillon_chat_roles_away TO quillon_chat_roles");
  auto opened = Open("chat-new");
  opened->Send("hi");
  EXPECT_EQ(opened->ReadThroughEnd(), chattest::UsualFrames());
}

TEST_F(DatabaseOutage, RequestsAreAnsweredWhileTheDatabaseStalls) {
  ASSERT_EQ(testkit::Get(server->Port(), "/api/user/me", jar.With()).body,
            R"({"code":0,"data":"alice"})");
  database.Pause();
  auto request = std::async(std::launch::async, [&] {
    return testkit::Get(server->Port(), "/api/user/me", jar.With()).body;
  });
  auto socket = std::async(std::launch::async, [&] { return Open("chat-1")->Read(4); });
  // Far beyond the statement deadline; the database answers nothing until it resumes.
  const bool answered = request.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                        socket.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  database.Resume();
  ASSERT_TRUE(answered) << "no answer while the database stalled";
  EXPECT_EQ(request.get(), R"({"code":1,"message":"数据库暂时无法访问，请稍后再试"})");
  EXPECT_EQ(socket.get(), kDatabaseRefusal);

  // Once it answers again, so does the server.
  EXPECT_TRUE(chattest::Eventually([&] {
    return testkit::Get(server->Port(), "/api/user/me", jar.With()).body ==
           R"({"code":0,"data":"alice"})";
  }));
}

// The chat server reaches the database through a relay that kills it at a chosen step
// of recording an exchange: before the step's command reaches it, or after it has done
// the command and before its answer gets back.
class RecordingFault : public DatabaseOutage {
 protected:
  std::string ServerDsn() override {
    relay.emplace("127.0.0.1", Port(database.Dsn()));
    std::string dsn = database.Dsn();
    const auto open = dsn.find("tcp(");
    const auto close = dsn.find(')', open);
    return dsn.substr(0, open) + "tcp(127.0.0.1:" + std::to_string(relay->Port()) +
           dsn.substr(close);
  }
  static uint16_t Port(const std::string& dsn) {
    const auto colon = dsn.find(':', dsn.find("tcp("));
    return static_cast<uint16_t>(std::stoi(dsn.substr(colon + 1)));
  }
  void TearDown() override {
    DatabaseOutage::TearDown();
    db.reset();  // its connections go through the relay
    relay.reset();
  }

  std::optional<testkit::TcpForwarder> relay;
};

// Whatever step the database dies at, the user is told what is recorded: the exchange is
// stored and charged and ends with "end", or it is told as failed and nothing of it is
// charged or stored.
TEST_F(RecordingFault, KilledAtEachStepOfRecording) {
  const Frames pieces = {"start", "middle:Hello", "middle: world", "middle:!"};
  auto socket = Open("warm-up");
  socket->Send("hi");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  int64_t calls = 9;
  size_t stored = 1;  // exchanges
  bool commit_seen = false;
  for (size_t step = 0;; ++step) {
    for (const bool after : {false, true}) {
      const std::string chat_id = "chat-" + std::to_string(step) + (after ? "-after" : "-before");
      SCOPED_TRACE(chat_id);
      // The first transaction of a prompt takes its call; the second records it.
      relay->FailAtStep({step, after, [this] { database.Kill(); }, 1});
      auto chat = Open(chat_id);
      chat->Send("hello");
      ASSERT_EQ(chat->Read(pieces.size()), pieces);
      ASSERT_TRUE(Within(std::chrono::seconds(10),
                         [&] { return relay->Faulted() || relay->TransactionSteps() > 0; }));
      if (!relay->Faulted()) {
        // The step lies beyond the COMMIT: a recording without fault, and the end of the run.
        EXPECT_EQ(chat->ReadThroughEnd(), Frames{"end"});
        EXPECT_TRUE(commit_seen) << "no fault ever came at the COMMIT";
        EXPECT_EQ(Calls(), std::to_string(calls - 1));
        return;
      }
      const bool at_commit = relay->FaultedAtCommit();
      commit_seen = commit_seen || at_commit;
      // A COMMIT the database carried out is an exchange recorded; any earlier step is not.
      const bool took = at_commit && after;
      // Brought back once the server has told the user, except where the answer waits on it:
      // a connection that meets the database half started waits out its timeout.
      if (took) database.Start();
      const auto next = chat->Read(1);
      ASSERT_EQ(next.size(), 1u);
      if (next[0] == "end") {
        ++stored;
        --calls;
      } else {
        EXPECT_EQ(Concat(next, chat->Read(kFailureNotices.size() - 1)), kFailureNotices);
      }
      if (!took) database.Start();
      EXPECT_EQ(next[0] == "end", took) << "step " << step;
      EXPECT_TRUE(
          Within(std::chrono::seconds(30), [&] { return Calls() == std::to_string(calls); }))
          << Calls() << " calls, expected " << calls;
      EXPECT_EQ(Count("quillon_chat_history", "type = 'reply'"), std::to_string(stored));
      EXPECT_EQ(Count("quillon_chat_history", "type = 'prompt'"), std::to_string(stored));
      EXPECT_EQ(Count("quillon_chat_items"), std::to_string(stored));
      ASSERT_LT(step, 40u) << "the recording never ended";
    }
  }
}

// Whatever step of taking the prompt's call the database dies at, the user is told what
// is charged: the prompt is answered, recorded and charged once, or it is told as failed
// and its call is back (once the database is) with nothing stored.
TEST_F(RecordingFault, KilledAtEachStepOfTakingTheCall) {
  const Frames pieces = {"start", "middle:Hello", "middle: world", "middle:!"};
  auto socket = Open("warm-up");
  socket->Send("hi");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  int64_t calls = 9;
  size_t stored = 1;
  bool commit_seen = false;
  for (size_t step = 0;; ++step) {
    for (const bool after : {false, true}) {
      const std::string chat_id = "take-" + std::to_string(step) + (after ? "-after" : "-before");
      SCOPED_TRACE(chat_id);
      relay->FailAtStep({step, after, [this] { database.Kill(); }});
      auto chat = Open(chat_id);
      chat->Send("hello");
      ASSERT_TRUE(Within(std::chrono::seconds(10),
                         [&] { return relay->Faulted() || relay->TransactionSteps() > 0; }));
      if (!relay->Faulted()) {
        // The step lies beyond the COMMIT: the call was taken without fault.
        EXPECT_EQ(chat->ReadThroughEnd(), chattest::UsualFrames());
        EXPECT_TRUE(commit_seen) << "no fault ever came at the COMMIT";
        EXPECT_EQ(Calls(), std::to_string(calls - 1));
        return;
      }
      // A COMMIT the database carried out took the call; the server asks once it is back.
      const bool took = relay->FaultedAtCommit() && after;
      commit_seen = commit_seen || relay->FaultedAtCommit();
      if (took) database.Start();
      const auto first = chat->Read(1);
      ASSERT_EQ(first.size(), 1u);
      if (first[0] == "start" && took) {
        EXPECT_EQ(Concat(first, chat->Read(pieces.size() - 1)), pieces);
        EXPECT_EQ(chat->ReadThroughEnd(), Frames{"end"});
        ++stored;
        --calls;
      } else {
        EXPECT_EQ(Concat(first, chat->Read(kFailureNotices.size() - 1)), kFailureNotices);
      }
      if (!took) database.Start();
      EXPECT_TRUE(
          Within(std::chrono::seconds(30), [&] { return Calls() == std::to_string(calls); }))
          << Calls() << " calls, expected " << calls;
      EXPECT_EQ(Count("quillon_chat_history", "type = 'reply'"), std::to_string(stored));
      EXPECT_EQ(Count("quillon_chat_items"), std::to_string(stored));
      ASSERT_LT(step, 10u) << "taking the call never ended";
    }
  }
}

}  // namespace
