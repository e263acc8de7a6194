// Profile, profile change and the user list over loopback HTTP against the test database.
#include "support/test_db.hpp"
#include "user_fixture.hpp"

namespace {

using usertest::Json;
using usertest::kNotAuth;

class UserProfile : public usertest::UserApi {
 protected:
  // Drops the code, so a refused request shows up as null data and not as an error.
  nlohmann::json ProfileOf(testkit::CookieJar& jar) {
    return Json(Get("/api/user/profile", jar))["data"];
  }
  // Returns the whole answer, since the tests compare its code and message.
  nlohmann::json Update(testkit::CookieJar& jar, const std::string& body) {
    return Json(Post("/api/user/profile/update", body, jar));
  }
};

TEST_F(UserProfile, ShowsTheAccountAsRegistered) {
  // Inserted before SignUp because registration grants the roles that exist at that moment; both
  // then appear in chat_roles with the value 1.
  testdb::Exec("INSERT INTO quillon_chat_roles (marker, name) VALUES ('writer','W'),('coder','C')");
  testkit::CookieJar jar;
  SignUp("profile_user", jar);
  auto r = Get("/api/user/profile", jar);
  auto answer = Json(r);
  ASSERT_EQ(answer["code"], 0) << r.body;
  const auto& data = answer["data"];
  // Checks names and order together, so a member that is added, such as the password, fails the
  // test as well.
  EXPECT_EQ(
      usertest::DataKeys(r),
      (std::vector<std::string>{"id", "created_at", "updated_at", "username", "nickname", "avatar",
                                "salt", "tokens", "calls", "chat_config", "chat_roles",
                                "expired_time", "status", "last_login_at", "last_login_ip"}));
  EXPECT_EQ(data["id"], std::stoull(testdb::Scalar("SELECT id FROM quillon_users")));
  // Both times are Unix seconds; a minute of slack allows for a slow run.
  EXPECT_NEAR(data["created_at"].get<int64_t>(), std::time(nullptr), 60);
  EXPECT_NEAR(data["updated_at"].get<int64_t>(), std::time(nullptr), 60);
  EXPECT_EQ(data["username"], "profile_user");
  EXPECT_EQ(data["chat_roles"], (nlohmann::json{{"coder", 1}, {"writer", 1}}));
  // The new account starts with the server's model, temperature and token limit, but its api_key
  // is empty and there is no api_url, so the server's own address and key do not reach the user.
  EXPECT_EQ(data["chat_config"], (nlohmann::json{{"model", "gpt-4"},
                                                 {"temperature", 0.6},
                                                 {"max_tokens", 512},
                                                 {"enable_context", true},
                                                 {"enable_history", true},
                                                 {"api_key", ""}}));
  EXPECT_EQ(data["status"], true);
  EXPECT_EQ(data["calls"], 1000);
  EXPECT_EQ(data["last_login_ip"], "127.0.0.1");
  // Searches the whole body for the stored digest, which would catch it under any member name.
  EXPECT_EQ(r.body.find(testdb::Scalar("SELECT password FROM quillon_users")), std::string::npos);
}

TEST_F(UserProfile, UpdateChangesOnlyWhatItMay) {
  testkit::CookieJar jar;
  SignUp("change_user", jar);
  // Gives the account an upstream address of its own. The update below sends a different api_url,
  // and only a stored value can show that the sent one was ignored.
  testdb::Exec(
      "UPDATE quillon_users SET chat_config_json = "
      "'{\"api_url\":\"https://own.test\",\"model\":\"gpt-4\",\"temperature\":0.6}'");

  // Mixes fields a user may change with username, calls, status and tokens. The forbidden ones are
  // ignored without an error, so the answer is still code 0.
  EXPECT_EQ(Update(jar, R"({"nickname":"New Name","avatar":"a.png","username":"hijack",)"
                        R"("calls":99999,"status":false,"tokens":5,"chat_config":{"model":"m1",)"
                        R"("temperature":1.5,"max_tokens":77,"enable_context":true,)"
                        R"("enable_history":true,"api_key":"sk-own","api_url":"https://evil"}})"),
            (nlohmann::json{{"code", 0}}));
  auto shown = ProfileOf(jar);
  EXPECT_EQ(shown["nickname"], "New Name");
  EXPECT_EQ(shown["avatar"], "a.png");
  EXPECT_EQ(shown["username"], "change_user");
  EXPECT_EQ(shown["calls"], 1000);
  EXPECT_EQ(shown["status"], true);
  EXPECT_EQ(shown["tokens"], 0);
  EXPECT_EQ(shown["chat_config"], (nlohmann::json{{"api_url", "https://own.test"},
                                                  {"model", "m1"},
                                                  {"temperature", 1.5},
                                                  {"max_tokens", 77},
                                                  {"enable_context", true},
                                                  {"enable_history", true},
                                                  {"api_key", "sk-own"}}));

  // Empty texts keep the stored nickname and avatar; a missing chat_config clears
  // the six settings but not the upstream address; calls spent meanwhile survive.
  testdb::Exec("UPDATE quillon_users SET calls = 7");
  EXPECT_EQ(Update(jar, R"({"nickname":"","avatar":""})")["code"], 0);
  shown = ProfileOf(jar);
  EXPECT_EQ(shown["nickname"], "New Name");
  EXPECT_EQ(shown["avatar"], "a.png");
  // Still 7, so the update does not write back a count it read earlier; a call charged at the same
  // time is not given back.
  EXPECT_EQ(shown["calls"], 7);
  // Compared as text, which also fixes the member order and shows that cleared settings are
  // written out as zero values and not left out.
  EXPECT_EQ(testdb::Scalar("SELECT chat_config_json FROM quillon_users"),
            R"({"api_url":"https://own.test","model":"","temperature":0,"max_tokens":0,)"
            R"("enable_context":false,"enable_history":false,"api_key":""})");
}

TEST_F(UserProfile, UpdateRefusalsStoreNothing) {
  testkit::CookieJar jar;
  SignUp("refused_user", jar);
  // Nickname and settings are read together, so a refusal that had already stored one of them
  // would show.
  const char* kStored = "SELECT nickname, chat_config_json FROM quillon_users";
  const auto before = testdb::Rows(kStored);
  // The body is decoded as a whole before anything is stored. A calls of the wrong type is refused
  // although an update never changes calls, and [1] is valid JSON but not an object.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"nickname":"x","chat_config":{"temperature":"hot"}})", "非法参数或参数解析失败"},
      {R"({"nickname":"x","calls":"many"})", "非法参数或参数解析失败"},
      {"[1]", "非法参数或参数解析失败"},
  };
  for (auto [body, message] : cases)
    EXPECT_EQ(Update(jar, body), (nlohmann::json{{"code", 1}, {"message", message}})) << body;
  // The first two bodies carry the nickname x, which would appear here after a partial update.
  EXPECT_EQ(testdb::Rows(kStored), before);
}

TEST_F(UserProfile, ADeletedUserIsNotAuthorised) {
  testkit::CookieJar jar;
  SignUp("deleted_user", jar);
  // The cookie outlives the account, so a valid cookie alone is not enough: the row has to exist
  // when the request is handled.
  testdb::Exec("DELETE FROM quillon_users");
  EXPECT_EQ(Get("/api/user/profile", jar).body, kNotAuth);
  EXPECT_EQ(Post("/api/user/profile/update", R"({"nickname":"x"})", jar).body, kNotAuth);
}

TEST_F(UserProfile, ListIsForAdministratorsAndHidesOwnKeys) {
  testkit::CookieJar admin_jar;
  AdminSignIn(admin_jar);
  // With no users the data is an empty array, not null.
  EXPECT_EQ(Get("/api/user/list", admin_jar).body, R"({"code":0,"data":[]})");

  testkit::CookieJar jar;
  SignUp("listed_one", jar);
  // Gives the account a key that can be recognised, so the list has something to hide.
  EXPECT_EQ(Update(jar, R"({"chat_config":{"api_key":"sk-secret-own"}})")["code"], 0);
  EXPECT_EQ(Json(Register("listed_two", "password1"))["code"], 0);

  // A user's cookie login does not open the list, and neither does an empty jar.
  EXPECT_EQ(Get("/api/user/list", jar).body, kNotAuth);
  testkit::CookieJar nobody;
  EXPECT_EQ(Get("/api/user/list", nobody).body, kNotAuth);

  auto r = Get("/api/user/list", admin_jar);
  auto answer = Json(r);
  ASSERT_EQ(answer["code"], 0) << r.body;
  ASSERT_EQ(answer["data"].size(), 2u);
  // A set, because the order of the list is not checked.
  std::set<std::string> names;
  for (const auto& user : answer["data"]) {
    names.insert(user["username"]);
    EXPECT_GT(user["id"].get<uint64_t>(), 0u);
    EXPECT_GT(user["created_at"].get<int64_t>(), 0);
    EXPECT_GT(user["updated_at"].get<int64_t>(), 0);
    // The member stays in the answer with an empty value, unlike the password, which must be
    // absent altogether.
    EXPECT_EQ(user["chat_config"]["api_key"], "");
    EXPECT_FALSE(user.contains("password"));
  }
  EXPECT_EQ(names, (std::set<std::string>{"listed_one", "listed_two"}));
  // Looks through the raw body, so the key may not turn up under another name either.
  EXPECT_EQ(r.body.find("sk-secret-own"), std::string::npos);
  // The owner still sees the key.
  EXPECT_EQ(ProfileOf(jar)["chat_config"]["api_key"], "sk-secret-own");
}

}  // namespace
