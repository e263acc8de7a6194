// Login, the session query and logout over loopback HTTP against the test database.
#include <atomic>
#include <ctime>
#include <set>

#include "chat/client.hpp"
#include "support/test_db.hpp"
#include "user_fixture.hpp"

namespace {

using usertest::Json;
using usertest::kNotAuth;

// Adds the session query to the fixture: the id travels in the Quillon-TOKEN header, apart from
// the cookie login that the jar carries.
class UserLogin : public usertest::UserApi {
 protected:
  // The count comes back as text, hence the comparisons with "0" and "2".
  std::string LogRows() { return testdb::Scalar("SELECT COUNT(*) FROM quillon_user_login_logs"); }
  testkit::HttpResponse SessionQuery(const std::string& session_id, testkit::CookieJar& jar,
                                     testkit::HeaderList headers = {}) {
    return Get("/api/user/session", jar, Token(session_id, std::move(headers)));
  }
};

TEST_F(UserLogin, RefusalsLeaveNothingBehind) {
  ASSERT_EQ(Json(Register("known_user", "password1"))["code"], 0);
  struct Case {
    std::string body;
    const char* message;
  };
  // A password of the wrong JSON type gets the same message as a body that does not parse, while
  // an empty password is decoded and then refused as a wrong one.
  const Case cases[] = {
      {"{", "非法参数或参数解析失败"},
      {R"({"username":"known_user","password":7})", "非法参数或参数解析失败"},
      {Body("nobody_here", "password1"), "用户名不存在"},
      {Body("known_user", "password2"), "用户名或密码错误"},
      {Body("known_user", "password1 "), "用户名或密码错误"},  // login does not trim
      {Body("known_user", ""), "用户名或密码错误"},
  };
  for (const auto& c : cases) {
    // A new jar per case, so no cookie from an earlier answer can influence the next.
    testkit::CookieJar jar;
    auto r = Post("/api/user/login", c.body, jar);
    EXPECT_EQ(Json(r), (nlohmann::json{{"code", 1}, {"message", c.message}})) << c.body;
    EXPECT_FALSE(r.Has("Set-Cookie")) << c.body;
    EXPECT_FALSE(r.Has("Quillon-TOKEN")) << c.body;
  }
  EXPECT_EQ(LogRows(), "0");
  // Reads without a WHERE clause, which works because known_user is the only account.
  EXPECT_EQ(testdb::Scalar("SELECT last_login_at FROM quillon_users"), "0");
}

TEST_F(UserLogin, GivesBothMarksTheReplyAndALogRow) {
  testdb::Exec(
      "INSERT INTO quillon_chat_roles (marker, name, icon, enable) VALUES "
      "('writer','Writer','w.png',1),('coder','Coder','c.png',0),('gone','Gone','g.png',1)");
  ASSERT_EQ(Json(Register("Login_User", "password1"))["code"], 0);
  // Roles are granted at registration and looked up at login. So gone, granted but deleted since,
  // drops out of the answer, and later, created after the registration, was never granted. Coder
  // stays although its enable is 0.
  testdb::Exec("DELETE FROM quillon_chat_roles WHERE marker = 'gone'");
  testdb::Exec("INSERT INTO quillon_chat_roles (marker, name) VALUES ('later','Later')");
  // Three different values, so that swapped members in the answer would be noticed.
  testdb::Exec("UPDATE quillon_users SET tokens = 12, calls = 34, expired_time = 56");

  testkit::CookieJar jar;
  // The name is matched as the database compares it; the session keeps it as sent.
  auto r = Login("login_user", "password1", jar, From(usertest::kInPlace));
  auto answer = Json(r);
  ASSERT_EQ(answer["code"], 0) << r.body;
  const std::string id = r.Header("Quillon-TOKEN");
  // The id has to be 42 characters from digits and lower-case letters.
  EXPECT_TRUE(usertest::RandomText(id, 42)) << id;
  EXPECT_FALSE(jar.Value("CHAT_SESSION_ID").empty());

  const auto& data = answer["data"];
  EXPECT_EQ(
      usertest::DataKeys(r),
      (std::vector<std::string>{"session_id", "id", "nickname", "avatar", "username", "tokens",
                                "calls", "expiredTime", "chatRoles", "api_key", "model",
                                "temperature", "max_tokens", "enable_context", "enable_history"}));
  EXPECT_EQ(data["session_id"], id);
  EXPECT_EQ(data["id"], std::stoull(testdb::Scalar("SELECT id FROM quillon_users")));
  // The answer shows the stored spelling, while the session query further down returns login_user
  // as it was typed.
  EXPECT_EQ(data["username"], "Login_User");
  EXPECT_EQ(data["avatar"], "images/avatar/user.png");
  EXPECT_EQ(data["tokens"], 12);
  EXPECT_EQ(data["calls"], 34);
  EXPECT_EQ(data["expiredTime"], 56);
  auto roles = data["chatRoles"];
  ASSERT_TRUE(roles.is_array());
  // A set, because the order of the roles is not part of what is checked.
  std::set<std::string> granted;
  for (const auto& role : roles) {
    // Exactly Name, Key and Icon; the other columns of the role must not appear.
    EXPECT_EQ(role.size(), 3u);
    granted.insert(role["Key"].get<std::string>() + "/" + role["Name"].get<std::string>() + "/" +
                   role["Icon"].get<std::string>());
  }
  EXPECT_EQ(granted, (std::set<std::string>{"writer/Writer/w.png", "coder/Coder/c.png"}));
  EXPECT_EQ(data["api_key"], "");
  EXPECT_EQ(data["model"], "gpt-4");
  // Looked up in the raw text: after parsing, the digits as they were written can no longer be
  // seen.
  EXPECT_NE(r.body.find(R"("temperature":0.6,)"), std::string::npos) << r.body;
  EXPECT_EQ(data["max_tokens"], 512);
  EXPECT_EQ(data["enable_context"], true);
  // True although the server's settings have EnableHistory off, so this value is not copied from
  // them.
  EXPECT_EQ(data["enable_history"], true);

  // Sent with the address used at login, as the session is refused from another one. Comparing the
  // whole object means an additional member fails the test too.
  auto session = SessionQuery(id, jar, From(usertest::kInPlace));
  EXPECT_EQ(Json(session)["data"], (nlohmann::json{{"session_id", id},
                                                   {"client_ip", usertest::kInPlace},
                                                   {"username", "login_user"},
                                                   {"user_id", data["id"]},
                                                   {"chat_id", ""},
                                                   {"model", ""}}))
      << session.body;

  auto last = testdb::Rows("SELECT last_login_ip, last_login_at, tokens, calls FROM quillon_users");
  EXPECT_EQ(last[0][0], usertest::kInPlace);
  EXPECT_NEAR(std::stoll(last[0][1]), std::time(nullptr), 60);
  // Together with calls this shows that recording the login leaves the account's counters as they
  // were.
  EXPECT_EQ(last[0][2], "12");
  EXPECT_EQ(last[0][3], "34");
  auto log = testdb::Rows(
      "SELECT user_id, username, login_ip, login_address FROM quillon_user_login_logs");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], (std::vector<std::string>{std::to_string(data["id"].get<uint64_t>()),
                                              "Login_User", usertest::kInPlace, usertest::kPlace}));

  // An address outside the region file is logged with an empty place.
  testkit::CookieJar other;
  // Without a forwarding header the address is the loopback one, which the region file does not
  // cover.
  ASSERT_EQ(Json(Login("Login_User", "password1", other))["code"], 0);
  EXPECT_EQ(testdb::Scalar("SELECT login_address FROM quillon_user_login_logs WHERE id = "
                           "(SELECT MAX(id) FROM quillon_user_login_logs)"),
            "");
  EXPECT_EQ(LogRows(), "2");
}

TEST_F(UserLogin, DisabledAndExpiredAccountsStillLogIn) {
  ASSERT_EQ(Json(Register("locked_user", "password1"))["code"], 0);
  // Login checks neither column, so a successful login says nothing about whether the account is
  // enabled or still valid.
  testdb::Exec("UPDATE quillon_users SET status = 0, expired_time = 1");
  testkit::CookieJar jar;
  EXPECT_EQ(Json(Login("locked_user", "password1", jar))["code"], 0);
}

TEST_F(UserLogin, GrantedRolesArrayOrNull) {
  ASSERT_EQ(Json(Register("roles_user", "password1"))["code"], 0);
  // Each of these texts must give an empty array and not null. The role in {"missing":1} has no
  // row in the table, so it is left out instead of being shown half filled.
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"{}", nlohmann::json::array()},
      {R"({"missing":1})", nlohmann::json::array()},
      // Texts that do not decode read as no grant at all, as the empty text and null do.
      {"not json", nlohmann::json::array()},
      {"", nlohmann::json::array()},
      {"null", nlohmann::json::array()},
  };
  for (const auto& [stored, expected] : cases) {
    // Updates every row, which here is the single account of this test.
    testdb::Exec(std::string("UPDATE quillon_users SET chat_roles_json = '") + stored + "'");
    testkit::CookieJar jar;
    auto answer = Json(Login("roles_user", "password1", jar));
    ASSERT_EQ(answer["code"], 0) << stored;
    EXPECT_EQ(answer["data"]["chatRoles"], expected) << stored;
  }
}

// Two logins of one user: the first session belongs to the loopback address, the second to
// 10.1.2.3. Each id is then tried from its own address and from a wrong one.
TEST_F(UserLogin, SessionIdsAreIndependentAndTiedToTheirAddress) {
  testkit::CookieJar first_jar, second_jar;
  const std::string first = SignUp("twice_user", first_jar);
  auto again = Login("twice_user", "password1", second_jar, From(usertest::kInPlace));
  const std::string second = again.Header("Quillon-TOKEN");
  ASSERT_EQ(second.size(), 42u);
  EXPECT_NE(first, second);

  EXPECT_EQ(Json(SessionQuery(first, first_jar))["code"], 0);
  EXPECT_EQ(Json(SessionQuery(second, second_jar, From(usertest::kInPlace)))["code"], 0);
  // Another address, or none of the two session ids, is refused.
  EXPECT_EQ(SessionQuery(second, second_jar).body, kNotAuth);
  EXPECT_EQ(SessionQuery(second, second_jar, From("10.9.9.9")).body, kNotAuth);
  EXPECT_EQ(SessionQuery(first, first_jar, From(usertest::kInPlace)).body, kNotAuth);
  EXPECT_EQ(SessionQuery("unknown", first_jar).body, kNotAuth);
  // No Quillon-TOKEN header at all: the cookie in the jar is not enough for the session query.
  EXPECT_EQ(Get("/api/user/session", first_jar).body, kNotAuth);

  // Ending the first leaves the second working.
  EXPECT_EQ(Get("/api/user/logout", first_jar, Token(first)).body, R"({"code":0})");
  // Asked from the loopback address, the one this session belonged to, so the refusal comes from
  // the logout and not from an address mismatch.
  EXPECT_EQ(SessionQuery(first, second_jar).body, kNotAuth);
  EXPECT_EQ(Json(SessionQuery(second, second_jar, From(usertest::kInPlace)))["code"], 0);
}

TEST_F(UserLogin, LogoutEndsTheCookieLoginWhateverTheSessionId) {
  // Once without a session id and once with an unknown one; in both cases the cookie login must
  // end.
  for (const auto& header : {testkit::HeaderList{}, Token("no-such-session")}) {
    testkit::CookieJar jar;
    // The header count is 0 in the first round and 1 in the second, which gives each round its own
    // user name.
    SignUp("leaving_user" + std::to_string(header.size()), jar);
    EXPECT_EQ(Json(Get("/api/user/profile", jar))["code"], 0);
    EXPECT_EQ(Get("/api/user/logout", jar, header).body, R"({"code":0})");
    EXPECT_EQ(Get("/api/user/profile", jar).body, kNotAuth);
    // Logging out needs a cookie login itself, so the second attempt is refused.
    EXPECT_EQ(Get("/api/user/logout", jar).body, kNotAuth);
  }
}

// Both sign-ins share one jar. Logout may remove only the user's part: the administrator list
// still answers 0, while the profile answers 400.
TEST_F(UserLogin, LogoutKeepsTheAdministratorMark) {
  testkit::CookieJar jar;
  AdminSignIn(jar);
  const std::string id = SignUp("admin_user", jar);
  EXPECT_EQ(Get("/api/user/logout", jar, Token(id)).body, R"({"code":0})");
  EXPECT_EQ(Json(Get("/api/user/list", jar))["code"], 0);
  EXPECT_EQ(Json(Get("/api/user/profile", jar))["code"], 400);
}

struct FakeClient : Client {
  // Counts calls instead of setting a flag, so closing a socket twice would show. The counter is
  // atomic because the close may come from another thread than the one reading it.
  void Close() override { ++closed; }
  std::atomic<int> closed{0};
};

TEST_F(UserLogin, LogoutClosesTheChatSocketsOfItsSession) {
  testkit::CookieJar jar, other_jar;
  const std::string id = SignUp("socket_user", jar);
  const std::string other = SignUp("socket_other", other_jar);
  auto& chats = App().Chats;
  auto& sessions = *App().Shared->sessions;
  // The lookup is handed to the server to run, and the test waits for its result. An ended session
  // gives an empty result, so the user ids are read before the logout.
  auto found = [&](const std::string& session_id) {
    return server->Run(sessions.Find(session_id)).value();
  };
  const uint64_t me = found(id)->UserId, them = found(other)->UserId;
  auto mine_a = std::make_shared<FakeClient>(), mine_b = std::make_shared<FakeClient>();
  auto mine_gone = std::make_shared<FakeClient>(), theirs = std::make_shared<FakeClient>();
  // The returned registrations are held in variables until the test ends. A discarded one is
  // destroyed at the end of its statement, as with chat-already-closed, whose client then must not
  // be closed by the logout.
  auto a = chats.OpenSocket(id, {me, "chat-a"}, mine_a);
  auto b = chats.OpenSocket(id, {me, "chat-b"}, mine_b);
  chats.OpenSocket(id, {me, "chat-already-closed"}, mine_gone);  // its registration ends here
  auto c = chats.OpenSocket(other, {them, "chat-c"}, theirs);
  ASSERT_TRUE(a && b && c);

  EXPECT_EQ(Get("/api/user/logout", jar, Token(id)).body, R"({"code":0})");
  EXPECT_EQ(mine_a->closed, 1);
  EXPECT_EQ(mine_b->closed, 1);
  EXPECT_EQ(mine_gone->closed, 0);
  // The other user's session stays open, so logout is limited to the sockets registered under its
  // own session id.
  EXPECT_EQ(theirs->closed, 0);
  EXPECT_FALSE(found(id));
  // No socket opens under the ended session.
  EXPECT_FALSE(chats.OpenSocket(id, {me, "chat-d"}, std::make_shared<FakeClient>()));
  // Ending the session again finds nothing left to close.
  EXPECT_TRUE(chats.EndSession(id).empty());
}

}  // namespace
