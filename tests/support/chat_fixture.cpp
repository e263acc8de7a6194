/*
 * Starts a chat server wired to a scripted completions service and a test database, and gives
 * tests helpers to fill the tables and act as a browser. SetUp brings the server up first and then
 * inserts the default role and the pool key, so a test only has to add its users and chats. Login
 * leaves a session on the server and a cookie in the jar, which Open and Get send along, so it
 * comes before any request made as a user. Calls and Bodies read back what a prompt did to the
 * database and what reached the upstream.
 */
#include "support/chat_fixture.hpp"

#include <chrono>
#include <thread>

#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "handler/routes.hpp"
#include "utils/json.hpp"

namespace chattest {

types::ChatConfig DefaultChatConfig() {
  types::ChatConfig c;
  c.Model = "gpt-3.5-turbo";
  c.Temperature = 0.7f;
  c.MaxTokens = 256;
  c.EnableContext = true;
  c.EnableHistory = true;
  return c;
}

// Written in the form of ChatFrame::Short, so that it compares directly with what
// ChatSocket::Read(n) returns; each notice is a message of its own with start and end, hence six
// entries.
std::vector<std::string> FailureNotices() {
  return {"start",
          "middle:抱歉，AI 助手开小差了，请马上联系管理员去盘它。",
          "end",
          "start",
          "middle:![](images/wx.png)",
          "end"};
}

std::vector<std::string> UsualFrames() {
  return {"start", "middle:Hello", "middle: world", "middle:!", "end"};
}

bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look, so that a change during the last 10 ms sleep still counts.
  return condition();
}

void ChatEngine::SetUp() {
  DbTest::SetUp();
  // A skip raised in the base's SetUp only leaves that function, so without this check the server
  // and the inserts below would still run.
  if (IsSkipped()) return;
  // Fake-free default: every request gets the usual stream unless a test says otherwise.
  fake.SetScript([](const fake::RecordedRequest&) { return fake::Stream(); });
  // Short upstream deadlines, so that a silent upstream costs a test a second or two.
  server_config.Upstream = {.ConnectTimeout = 1, .HeaderTimeout = 3, .StallTimeout = 1};
  server = std::make_unique<testkit::TestServer>(
      false,
      [this](core::AppServer& app) {
        app.Upstream.api_url = fake.Url();
        app.Upstream.providers = providers;
        // The stack has to exist before the routes are registered, since they are given a
        // reference to the handler.
        handler = testkit::NewChatStack(app, db);
        if (socket_timeouts) handler->socket_timeouts_ = *socket_timeouts;
        handler::RegisterChatRoutes(app.Engine, *handler);
        // The cookie login as the login endpoint sets it, on its path, which needs no login.
        app.Engine.Group("/api/user/")
            .GET("login", [](http::Context& c) -> boost::asio::awaitable<void> {
              (void)handler::SetLoginUser(c, static_cast<uint64_t>(param::GetInt(c, "id", 0)));
              resp::SUCCESS(c);
              co_return;
            });
      },
      server_config);
  role_id = AddRole();
  AddKey(kPoolKey);
}

void ChatEngine::TearDown() {
  // The server goes first, because its routes use the handler.
  server.reset();
  handler.reset();
}

uint64_t ChatEngine::AddUser(const UserOptions& options) {
  model::User u;
  u.Username = options.name;
  u.Nickname = options.name;
  u.Avatar = options.avatar;
  u.Calls = options.calls;
  u.Status = options.status;
  u.ExpiredTime = options.expired_time;
  u.ChatConfig = JsonEncode(options.config);
  // The same key that AddRole uses by default, so that a default user and the default role fit
  // together.
  u.ChatRoles = R"({"programmer":1})";
  EXPECT_TRUE(Sync(db->Create(u)));
  return u.Id;
}

uint64_t ChatEngine::AddRole(std::string key, bool enable, std::string context) {
  model::ChatRole r;
  // Copied before the next line moves key away.
  r.Name = key;
  r.Key = std::move(key);
  r.Context = std::move(context);
  r.HelloMsg = "Hi";
  r.Icon = "/images/avatar/" + r.Key + ".jpg";
  r.Enable = enable;
  EXPECT_TRUE(Sync(db->Create(r)));
  return r.Id;
}

uint64_t ChatEngine::AddKey(std::string value, int64_t last_used_at, uint64_t owner) {
  model::ApiKey k;
  k.UserId = owner;
  k.Value = std::move(value);
  k.LastUsedAt = last_used_at;
  EXPECT_TRUE(Sync(db->Create(k)));
  return k.Id;
}

void ChatEngine::AddChat(const std::string& chat_id, uint64_t user_id, uint64_t role,
                         const std::string& model, const std::string& title) {
  model::ChatItem item;
  item.ChatId = chat_id;
  item.UserId = user_id;
  item.RoleId = role;
  item.Model = model;
  item.Title = title;
  EXPECT_TRUE(Sync(db->Create(item)));
}

std::string ChatEngine::Login(uint64_t user_id) {
  // Built from the user id alone: user 7 gets "session-7" at every login.
  std::string session_id = "session-" + std::to_string(user_id);
  types::ChatSession s;
  s.SessionId = session_id;
  s.ClientIP = "127.0.0.1";
  s.Username = "user" + std::to_string(user_id);
  s.UserId = user_id;
  server->PutSession(s);
  jar.Take(testkit::Get(server->Port(), "/api/user/login?id=" + std::to_string(user_id)));
  return session_id;
}

std::unique_ptr<testkit::ChatSocket> ChatEngine::Open(const std::string& session_id,
                                                      const std::string& chat_id,
                                                      const std::string& role,
                                                      const std::string& model) {
  return std::make_unique<testkit::ChatSocket>(
      server->Port(), testkit::ChatSocket::Target(session_id, chat_id, role, model), jar.With());
}

std::unique_ptr<testkit::ChatSocket> ChatEngine::OpenChat(uint64_t user_id,
                                                          const std::string& chat_id) {
  return Open(Login(user_id), chat_id, std::to_string(role_id));
}

testkit::HttpResponse ChatEngine::Get(const std::string& target) {
  return testkit::Get(server->Port(), target, jar.With());
}

int64_t ChatEngine::Calls(uint64_t user_id) {
  return std::stoll(
      testdb::Scalar("SELECT calls FROM quillon_users WHERE id = " + std::to_string(user_id)));
}

std::vector<nlohmann::json> ChatEngine::Bodies() {
  std::vector<nlohmann::json> bodies;
  // A recorded request whose body is not JSON, such as a GET with an empty one, makes parse throw.
  for (const auto& r : fake.Requests()) bodies.push_back(nlohmann::json::parse(r.body));
  return bodies;
}

}  // namespace chattest
