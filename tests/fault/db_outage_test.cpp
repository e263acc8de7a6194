// The database server killed during a prompt and started again, with the chat server
// running all along: honest notices while it is down, no half-written exchange, and
// prompts answered again once it is back.
#include <gtest/gtest.h>

#include <future>

#include "core/app_server.hpp"
#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "handler/routes.hpp"
#include "store/mysql/mysql.hpp"
#include "store/mysql/run_sync.hpp"
#include "support/chat_fixture.hpp"
#include "support/private_db.hpp"
#include "types/app_config.hpp"
#include "utils/json.hpp"

namespace {

using Frames = std::vector<std::string>;

const Frames kFailureNotices = chattest::FailureNotices();

class DatabaseOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    types::AppConfig app;
    app.MysqlDns = database.Dsn();
    db = store::NewMysql(store::NewDbConfig(), app).value();
    fake.SetScript([](const fake::RecordedRequest&) { return fake::Stream(); });
    server = std::make_unique<testkit::TestServer>(false, [this](core::AppServer& a) {
      a.Upstream.api_url = fake.Url();
      handler = std::move(
          handler::NewChatHandler(a.AppConfig, a.Chats, *a.Shared, a.Upstream, db).value());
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
    server.reset();
    handler.reset();
  }

  std::unique_ptr<testkit::ChatSocket> Open(const std::string& chat_id) {
    return std::make_unique<testkit::ChatSocket>(
        server->Port(),
        testkit::ChatSocket::Target("session-1", chat_id, std::to_string(role_id), "gpt-3.5-turbo"),
        jar.With());
  }

  std::string Calls() {
    return database.Query("SELECT calls FROM quillon_users WHERE id = " + std::to_string(user_id));
  }
  std::string Count(const std::string& table, const std::string& where = "TRUE") {
    return database.Query("SELECT COUNT(*) FROM " + table + " WHERE " + where);
  }

  testsupport::PrivateDb database;
  fake::FakeUpstream fake;
  std::shared_ptr<store::Mysql> db;
  std::unique_ptr<handler::ChatHandler> handler;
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
  ASSERT_EQ(socket->Read(2), (Frames{"start", "middle:p"}));
  database.Kill();
  Frames rest(9, "middle:p");
  rest.insert(rest.end(), kFailureNotices.begin(), kFailureNotices.end());
  EXPECT_EQ(socket->Read(rest.size()), rest);

  // While it is down: the failure notices, not "illegal user", and no "end".
  socket->Send("anyone there?");
  EXPECT_EQ(socket->Read(kFailureNotices.size()), kFailureNotices);

  database.Start();
  socket->Send("back");
  EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());

  // Two whole exchanges and nothing of the one the outage cut; the calls of the failed
  // prompts came back once the database did.
  EXPECT_EQ(Count("quillon_chat_history", "type = 'prompt'"), "2");
  EXPECT_EQ(Count("quillon_chat_history", "type = 'reply'"), "2");
  EXPECT_EQ(Count("quillon_chat_history", "content = 'again'"), "0");
  EXPECT_EQ(Count("quillon_chat_items"), "1");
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

}  // namespace
