// Stored password forms, login throttling and the blank salt, over loopback HTTP
// against the test database.
#include <functional>

#include "support/test_db.hpp"
#include "user_fixture.hpp"
#include "utils/login_throttle.hpp"
#include "utils/password.hpp"
#include "utils/string.hpp"

namespace {

using usertest::Json;

class UserPassword : public usertest::UserApi {
 protected:
  std::vector<std::string> Stored(const std::string& username) {
    auto rows = testdb::Rows("SELECT password, salt FROM quillon_users WHERE username = '" +
                             username + "'");
    return rows.empty() ? std::vector<std::string>{} : rows.front();
  }
  // The account as stored before passwords were Argon2id.
  void MakeLegacy(const std::string& username, const std::string& password) {
    const std::string salt = "abcd1234";
    testdb::Exec("UPDATE quillon_users SET salt = '" + salt + "', password = '" +
                 utils::GenPassword(password, salt) + "' WHERE username = '" + username + "'");
  }
};

TEST_F(UserPassword, AnOldDigestIsRewrittenAtLoginAndTheNewFormVerifies) {
  ASSERT_EQ(Json(Register("legacy_user", "password1"))["code"], 0);
  MakeLegacy("legacy_user", "password1");
  const auto legacy = Stored("legacy_user");

  testkit::CookieJar jar;
  EXPECT_EQ(Json(Login("legacy_user", "password2", jar))["message"], "用户名或密码错误");
  EXPECT_EQ(Stored("legacy_user"), legacy);

  auto first = Login("legacy_user", "password1", jar);
  ASSERT_EQ(Json(first)["code"], 0) << first.body;
  auto upgraded = Stored("legacy_user");
  ASSERT_EQ(upgraded.size(), 2u);
  EXPECT_TRUE(upgraded[0].starts_with("$argon2id$")) << upgraded[0];
  EXPECT_EQ(upgraded[1], "");
  EXPECT_EQ(testdb::Scalar("SELECT last_login_ip FROM quillon_users"), "127.0.0.1");

  // The new form logs in, is not rewritten again and still refuses a wrong password.
  testkit::CookieJar again;
  EXPECT_EQ(Json(Login("legacy_user", "password1", again))["code"], 0);
  EXPECT_EQ(Stored("legacy_user"), upgraded);
  EXPECT_EQ(Json(Login("legacy_user", "password2", again))["message"], "用户名或密码错误");
}

TEST_F(UserPassword, EveryAnswerWithAUserRecordShowsAnEmptySalt) {
  testkit::CookieJar jar;
  SignUp("salted_user", jar);
  MakeLegacy("salted_user", "password1");  // a stored salt that must not be shown
  auto profile = Json(Get("/api/user/profile", jar));
  ASSERT_EQ(profile["code"], 0);
  EXPECT_EQ(profile["data"]["salt"], "");

  testkit::CookieJar admin_jar;
  AdminSignIn(admin_jar);
  auto list = Json(Get("/api/user/list", admin_jar));
  ASSERT_EQ(list["code"], 0);
  ASSERT_EQ(list["data"].size(), 1u);
  EXPECT_EQ(list["data"][0]["salt"], "");
  EXPECT_EQ(list["data"][0]["username"], "salted_user");
}

// The same limits hold for the users' and the administrator's sign-in.
TEST_F(UserPassword, FailedLoginsAreThrottledPerNameAndPerAddress) {
  ASSERT_EQ(Json(Register("victim_user", "password1"))["code"], 0);
  ASSERT_EQ(Json(Register("other_user", "password1"))["code"], 0);
  using Attempt = std::function<nlohmann::json(const std::string& name, const std::string& password,
                                               const char* ip)>;
  struct Endpoint {
    const char* label;
    Attempt attempt;
    std::string name;
    std::string password;
    std::string other_name;  // an account that the name's lock does not touch
    std::string other_password;
    std::string net;  // addresses of this endpoint's attempts
  };
  auto user_login = [this](const std::string& name, const std::string& password, const char* ip) {
    testkit::CookieJar jar;
    return Json(Login(name, password, jar, From(ip)));
  };
  auto admin_login = [this](const std::string& name, const std::string& password, const char* ip) {
    testkit::CookieJar jar;
    return Json(Post("/api/admin/login", Body(name, password), jar, From(ip)));
  };
  const Endpoint endpoints[] = {
      {"user", user_login, "victim_user", "password1", "other_user", "password1", "10.7."},
      {"administrator", admin_login, "admin", "s3cret", "", "", "10.8."},
  };
  const nlohmann::json refused{{"code", 1}, {"message", utils::kTooManyLoginAttempts}};
  for (const auto& e : endpoints) {
    SCOPED_TRACE(e.label);
    auto ip = [&](int a, int b) { return e.net + std::to_string(a) + "." + std::to_string(b); };
    auto at = [&](const std::string& name, const std::string& password, const std::string& addr) {
      return e.attempt(name, password, addr.c_str());
    };

    // Nine failures leave the answers alone, and a success clears the name's count.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(at(e.name, "wrong-pass", ip(0, i))["code"], 1);
    EXPECT_EQ(at(e.name, e.password, ip(0, 20))["code"], 0);
    EXPECT_EQ(at(e.name, "wrong-pass", ip(0, 21))["code"], 1);
    EXPECT_EQ(at(e.name, e.password, ip(0, 22))["code"], 0);

    // Ten failures of one name, each from its own address, lock the name everywhere.
    for (int i = 0; i < 10; ++i)
      EXPECT_NE(at(e.name, "wrong-pass", ip(1, i)), refused) << "failure " << i;
    EXPECT_EQ(at(e.name, e.password, ip(1, 50)), refused);
    EXPECT_EQ(at(e.name, e.password, ip(1, 0)), refused);
    if (!e.other_name.empty()) {
      EXPECT_EQ(at(e.other_name, e.other_password, ip(1, 0))["code"], 0);
    }

    // Ten failures from one address under other names lock that address for all names.
    for (int i = 0; i < 10; ++i)
      EXPECT_NE(at("guess_" + std::to_string(i), "wrong-pass", ip(2, 1)), refused);
    EXPECT_EQ(at("guess_x", "wrong-pass", ip(2, 1)), refused);
    if (!e.other_name.empty()) {
      EXPECT_EQ(at(e.other_name, e.other_password, ip(2, 1)), refused);
      EXPECT_EQ(at(e.other_name, e.other_password, ip(2, 2))["code"], 0);
    }
  }
  // Other spellings that the database matches reach the same account and its lock.
  EXPECT_EQ(user_login("VICTIM_USER", "password1", "10.7.3.1"), refused);
}

}  // namespace
