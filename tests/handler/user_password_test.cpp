// Stored password forms and the blank salt, over loopback HTTP
// against the test database.
#include "support/test_db.hpp"
#include "user_fixture.hpp"
#include "utils/password.hpp"
#include "utils/string.hpp"

namespace {

using usertest::Json;

class UserPassword : public usertest::UserApi {
 protected:
  // Returns the password and the salt in that order, or an empty vector when no such user exists,
  // so check the size before indexing.
  std::vector<std::string> Stored(const std::string& username) {
    auto rows = testdb::Rows("SELECT password, salt FROM quillon_users WHERE username = '" +
                             username + "'");
    return rows.empty() ? std::vector<std::string>{} : rows.front();
  }
  // The account as stored before passwords were Argon2id.
  void MakeLegacy(const std::string& username, const std::string& password) {
    // The old form keeps its salt in a column of its own, and the digest has to be made with the
    // same value that is stored there.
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
  // A refused login must leave the old digest in place; only a password that was verified can be
  // stored in the new form.
  EXPECT_EQ(Stored("legacy_user"), legacy);

  auto first = Login("legacy_user", "password1", jar);
  ASSERT_EQ(Json(first)["code"], 0) << first.body;
  auto upgraded = Stored("legacy_user");
  ASSERT_EQ(upgraded.size(), 2u);
  EXPECT_TRUE(upgraded[0].starts_with("$argon2id$")) << upgraded[0];
  // The encoded Argon2id text carries its own salt, so the separate column is emptied.
  EXPECT_EQ(upgraded[1], "");
  EXPECT_EQ(testdb::Scalar("SELECT last_login_ip FROM quillon_users"), "127.0.0.1");

  // The new form logs in, is not rewritten again and still refuses a wrong password.
  testkit::CookieJar again;
  EXPECT_EQ(Json(Login("legacy_user", "password1", again))["code"], 0);
  // Hashing again with a fresh salt would give a different text, so equality shows that the row
  // was left alone.
  EXPECT_EQ(Stored("legacy_user"), upgraded);
  EXPECT_EQ(Json(Login("legacy_user", "password2", again))["message"], "用户名或密码错误");
}

TEST_F(UserPassword, EveryAnswerWithAUserRecordShowsAnEmptySalt) {
  testkit::CookieJar jar;
  SignUp("salted_user", jar);
  // Has to follow SignUp: a login afterwards would rewrite the digest and empty the salt, and the
  // checks below would pass without testing anything.
  MakeLegacy("salted_user", "password1");  // a stored salt that must not be shown
  auto profile = Json(Get("/api/user/profile", jar));
  ASSERT_EQ(profile["code"], 0);
  EXPECT_EQ(profile["data"]["salt"], "");

  testkit::CookieJar admin_jar;
  // The administrator uses a second jar, so the list is not fetched with the user's cookies.
  AdminSignIn(admin_jar);
  auto list = Json(Get("/api/user/list", admin_jar));
  ASSERT_EQ(list["code"], 0);
  ASSERT_EQ(list["data"].size(), 1u);
  EXPECT_EQ(list["data"][0]["salt"], "");
  EXPECT_EQ(list["data"][0]["username"], "salted_user");
}

}  // namespace
