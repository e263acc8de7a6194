// Two instances of the server in one process, sharing one real Redis and one real
// database, as behind a balancer: a login made on one opens sockets on the other, and a
// stop or a logout reaches the socket wherever it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chat/notices.hpp"
#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/routes.hpp"
#include "handler/user_handler.hpp"
#include "shared_state/shared_state.hpp"
#include "support/chat_fixture.hpp"
#include "support/chat_socket.hpp"
#include "support/chat_stack.hpp"
#include "support/fake_upstream.hpp"
#include "support/http_client.hpp"
#include "support/private_redis.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"
#include "utils/json.hpp"
#include "utils/password.hpp"

namespace {

using chattest::Eventually;
using Frames = std::vector<std::string>;

// Twelve words: echoed at 10 pieces a second the answer takes more than a second.
constexpr const char* kLongPrompt =
    "one two three four five six seven eight nine ten eleven twelve";
constexpr const char* kPassword = "password1";

// One server with the account and chat routes, on the shared Redis.
struct Instance {
  Instance(types::AppConfig config, const std::string& upstream_url,
           std::shared_ptr<store::Mysql> db) {
    server = std::make_unique<testkit::TestServer>(
        false,
        [&](core::AppServer& app) {
          app.Upstream.api_url = upstream_url;
          app.ChatConfig = chattest::DefaultChatConfig();
          users = std::make_unique<handler::UserHandler>(app.AppConfig, app.Chats, *app.Shared,
                                                         app.ChatConfig, db, nullptr);
          handler::RegisterUserRoutes(app.Engine, *users);
          chat = testkit::NewChatStack(app, db);
          handler::RegisterChatRoutes(app.Engine, *chat);
        },
        std::move(config));
  }

  uint16_t Port() const { return server->Port(); }
  core::AppServer& App() { return server->App(); }
  bool Healthy() { return App().Shared->Healthy(); }
  size_t OpenSockets(uint64_t user, const std::string& chat_id) {
    return App().Chats.OpenSockets({user, chat_id});
  }

  std::unique_ptr<handler::UserHandler> users;
  testkit::ChatStack chat;
  std::unique_ptr<testkit::TestServer> server;  // last, so that it goes first
};

// A browser: its cookies and the session id of its login.
struct Browser {
  testkit::CookieJar jar;
  std::string session_id;
};

class TwoInstances : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped()) return;
    fake.SetScript([](const fake::RecordedRequest&) { return fake::Stream(); });
    role_id = AddRole();
    model::ApiKey key;
    key.Value = chattest::kPoolKey;
    ASSERT_TRUE(Sync(db->Create(key)));
    a = Start();
    b = Start();
  }
  void TearDown() override {
    a.reset();
    b.reset();
  }

  std::unique_ptr<Instance> Start() {
    auto config = testkit::TestConfig();
    config.Upstream = {.ConnectTimeout = 1, .HeaderTimeout = 3, .StallTimeout = 1};
    config.Redis.Addr = redis.Addr();
    auto instance = std::make_unique<Instance>(std::move(config), fake.Url(), db);
    EXPECT_TRUE(Eventually([&] { return instance->Healthy(); })) << "Redis not reached";
    return instance;
  }

  uint64_t AddRole() {
    model::ChatRole r;
    r.Name = r.Key = "programmer";
    r.Context = chattest::kRoleContext;
    r.HelloMsg = "Hi";
    r.Enable = true;
    EXPECT_TRUE(Sync(db->Create(r)));
    return r.Id;
  }
  // An account that logs in with kPassword; `history` off leaves only the shared context
  // to remember a conversation.
  uint64_t AddUser(const std::string& name, bool history = true) {
    auto config = chattest::DefaultChatConfig();
    config.EnableHistory = history;
    model::User u;
    u.Username = u.Nickname = name;
    u.Password = utils::HashPassword(kPassword).value();
    u.Calls = 20;
    u.Status = true;
    u.ChatConfig = JsonEncode(config);
    u.ChatRoles = R"({"programmer":1})";
    EXPECT_TRUE(Sync(db->Create(u)));
    return u.Id;
  }

  testkit::HttpResponse Login(Instance& on, const std::string& name, Browser& browser) {
    const std::string body = nlohmann::json{{"username", name}, {"password", kPassword}}.dump();
    auto r =
        testkit::Fetch(on.Port(), {"POST", "/api/user/login",
                                   browser.jar.With({{"Content-Type", "application/json"}}), body});
    browser.jar.Take(r);
    browser.session_id = r.Header("Quillon-TOKEN");
    return r;
  }
  Browser LoggedIn(Instance& on, const std::string& name) {
    Browser browser;
    auto r = Login(on, name, browser);
    EXPECT_EQ(nlohmann::json::parse(r.body, nullptr, false).value("code", -1), 0) << r.body;
    return browser;
  }
  std::unique_ptr<testkit::ChatSocket> Open(Instance& on, const Browser& browser,
                                            const std::string& chat_id) {
    return std::make_unique<testkit::ChatSocket>(
        on.Port(),
        testkit::ChatSocket::Target(browser.session_id, chat_id, std::to_string(role_id),
                                    "gpt-3.5-turbo"),
        browser.jar.With());
  }
  testkit::HttpResponse Get(Instance& on, const std::string& target, const Browser& browser) {
    return testkit::Get(on.Port(), target,
                        browser.jar.With({{"Quillon-TOKEN", browser.session_id}}));
  }
  nlohmann::json LastMessages() {
    return nlohmann::json::parse(fake.Requests().back().body)["messages"];
  }
  static nlohmann::json Messages(std::initializer_list<std::pair<const char*, std::string>> list) {
    auto messages = nlohmann::json::parse(chattest::kRoleContext);
    for (const auto& [role, content] : list)
      messages.push_back({{"role", role}, {"content", content}});
    return messages;
  }
  static size_t Middles(const Frames& frames) {
    return static_cast<size_t>(std::count_if(
        frames.begin(), frames.end(), [](const auto& f) { return f.starts_with("middle:"); }));
  }

  testsupport::PrivateRedis redis;
  fake::FakeUpstream fake;
  uint64_t role_id = 0;
  std::unique_ptr<Instance> a, b;
};

TEST_F(TwoInstances, ALoginOnOneServesTheOtherAndStopAndLogoutReachTheSocketsWhereverTheyAre) {
  const uint64_t alice = AddUser("alice", /*history=*/false);
  Browser browser = LoggedIn(*a, "alice");
  EXPECT_EQ(Get(*b, "/api/user/session", browser).body.find(R"("code":0)"), 1u);

  // Context across prompts on B, with the history off: only the shared context holds it.
  auto on_b = Open(*b, browser, "chat-1");
  on_b->Send("first");
  ASSERT_EQ(on_b->ReadThroughEnd(), chattest::UsualFrames());
  on_b->Send("second");
  ASSERT_EQ(on_b->ReadThroughEnd(), chattest::UsualFrames());
  EXPECT_EQ(LastMessages(),
            Messages({{"user", "first"}, {"assistant", "Hello world!"}, {"user", "second"}}));

  // The stop endpoint of A cancels the stream of B.
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Echo(r, 10); });
  on_b->Send(kLongPrompt);
  ASSERT_EQ(on_b->Read(2), (Frames{"start", "middle:You"}));
  EXPECT_EQ(Get(*a, "/api/chat/stop?chat_id=chat-1", browser).body,
            R"({"code":0,"data":"Success"})");
  auto rest = on_b->ReadThroughEnd();
  EXPECT_EQ(rest.back(), "end");
  EXPECT_LT(Middles(rest), 10u) << "the stop did not reach the other instance";

  // The logout on B closes the socket held by A, and its own; no socket opens afterwards.
  auto on_a = Open(*a, browser, "chat-2");
  ASSERT_TRUE(Eventually([&] { return a->OpenSockets(alice, "chat-2") == 1; }));
  EXPECT_EQ(Get(*b, "/api/user/logout", browser).body, R"({"code":0})");
  EXPECT_FALSE(on_a->Read().ok);
  EXPECT_FALSE(on_b->Read().ok);
  EXPECT_TRUE(Eventually([&] { return a->OpenSockets(alice, "chat-2") == 0; }));
  auto refused = Open(*a, browser, "chat-3");
  EXPECT_FALSE(refused->Read().ok);
  EXPECT_EQ(a->OpenSockets(alice, "chat-3"), 0u);
}

TEST_F(TwoInstances, AContextSurvivesTheRestartOfTheInstanceThatHeldIt) {
  AddUser("alice", /*history=*/false);
  Browser browser = LoggedIn(*a, "alice");
  auto socket = Open(*a, browser, "chat-1");
  socket->Send("remember me");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  socket.reset();

  a.reset();
  a = Start();
  socket = Open(*a, browser, "chat-1");
  socket->Send("again");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  EXPECT_EQ(LastMessages(),
            Messages({{"user", "remember me"}, {"assistant", "Hello world!"}, {"user", "again"}}));
}

TEST_F(TwoInstances, TwoUsersOnTheSameChatIdStayApart) {
  AddUser("alice", /*history=*/false);
  AddUser("bobby", /*history=*/false);
  Browser alice = LoggedIn(*a, "alice"), bob = LoggedIn(*b, "bobby");
  auto alices = Open(*b, alice, "shared");
  auto bobs = Open(*a, bob, "shared");

  alices->Send("alice's secret");
  ASSERT_EQ(alices->ReadThroughEnd(), chattest::UsualFrames());
  bobs->Send("bob asks");
  ASSERT_EQ(bobs->ReadThroughEnd(), chattest::UsualFrames());
  EXPECT_EQ(LastMessages(), Messages({{"user", "bob asks"}}));

  // Bob's stop of the chat id leaves Alice's stream alone.
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Echo(r, 10); });
  alices->Send(kLongPrompt);
  ASSERT_EQ(alices->Read(2), (Frames{"start", "middle:You"}));
  EXPECT_EQ(Get(*a, "/api/chat/stop?chat_id=shared", bob).body, R"({"code":0,"data":"Success"})");
  EXPECT_EQ(Middles(alices->ReadThroughEnd()), 13u);  // all but the one read above
}

TEST_F(TwoInstances, WithoutRedisOpenSocketsStreamAndStopAndLogoutActLocallyUntilItReturns) {
  const uint64_t alice = AddUser("alice");
  AddUser("bobby");
  Browser browser = LoggedIn(*a, "alice");
  auto socket = Open(*b, browser, "chat-1");
  ASSERT_TRUE(Eventually([&] { return b->OpenSockets(alice, "chat-1") == 1; }));

  redis.Kill();
  ASSERT_TRUE(Eventually([&] { return !a->Healthy() && !b->Healthy(); }));

  // Logins and socket openings are told why they fail.
  Browser late;
  auto refused = Login(*a, "bobby", late);
  EXPECT_EQ(nlohmann::json::parse(refused.body, nullptr, false).value("message", ""),
            std::string(handler::kSessionsUnavailable))
      << refused.body;
  auto turned_away = Open(*b, browser, "chat-2");
  EXPECT_EQ(turned_away->Read(3),
            (Frames{"start", "middle:" + std::string(chat::notice::kSessionsUnavailable), "end"}));

  // The open socket goes on: its context comes from the history, and a stop on its own
  // instance still reaches it.
  socket->Send("still there?");
  EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Echo(r, 10); });
  socket->Send(kLongPrompt);
  ASSERT_EQ(socket->Read(2), (Frames{"start", "middle:You"}));
  EXPECT_EQ(Get(*b, "/api/chat/stop?chat_id=chat-1", browser).body,
            R"({"code":0,"data":"Success"})");
  EXPECT_LT(Middles(socket->ReadThroughEnd()), 10u);

  // A logout on the instance holding the socket closes it.
  EXPECT_EQ(Get(*b, "/api/user/logout", browser).body, R"({"code":0})");
  EXPECT_FALSE(socket->Read().ok);

  // Redis back (empty, as after a crash): everything works again, without a restart.
  redis.Start();
  ASSERT_TRUE(Eventually([&] { return a->Healthy() && b->Healthy(); }));
  fake.SetScript([](const fake::RecordedRequest&) { return fake::Stream(); });
  Browser again = LoggedIn(*a, "bobby");
  auto reopened = Open(*b, again, "chat-9");
  reopened->Send("hello");
  EXPECT_EQ(reopened->ReadThroughEnd(), chattest::UsualFrames());
}

}  // namespace
