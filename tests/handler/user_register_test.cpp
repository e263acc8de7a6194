// Registration over loopback HTTP against the test database.
#include <charconv>

#include "support/test_db.hpp"
#include "user_fixture.hpp"
#include "utils/password.hpp"

namespace {

using usertest::Json;

class UserRegister : public usertest::UserApi {};

// "云帆旅人@" and a number from 100000 to 1000000.
bool NicknameForm(std::string_view nickname) {
  constexpr std::string_view prefix = "云帆旅人@";
  if (!nickname.starts_with(prefix)) return false;
  // The size is in bytes: four characters of three bytes each and the @ make 13. What remains
  // should be just the number.
  nickname.remove_prefix(prefix.size());
  int64_t n = 0;
  // from_chars stops at the first character that is not a digit, so comparing end with the end of
  // the text refuses 100000x. An empty rest gives an error code, and a negative number falls to
  // the range check.
  auto [end, ec] = std::from_chars(nickname.data(), nickname.data() + nickname.size(), n);
  return ec == std::errc() && end == nickname.data() + nickname.size() && n >= 100000 &&
         n <= 1000000;
}

TEST_F(UserRegister, ChecksInOrderAndTrims) {
  struct Case {
    std::string body;
    std::string message;  // empty: registered
  };
  const std::string long_name(101, 'x');  // wider than the column
  // The cases share one database and run in order: the two refusals of spaced need the row stored
  // just before them. abcd with 1234567 breaks both length rules and gets the username message, so
  // the name is checked first. Lengths are taken after trimming, so 1234567 inside four blanks
  // counts as 7, and in bytes, so a name of two characters passes with 6. Field names match in any
  // letter case.
  const Case cases[] = {
      {"not json", "非法参数或参数解析失败"},
      {R"({"username":1,"password":"password1"})", "非法参数或参数解析失败"},
      {Body("abcd", "1234567"), "用户名长度不能少于5个字符"},
      {Body("  abcd \t", "password1"), "用户名长度不能少于5个字符"},
      {Body("abcde", "1234567"), "密码长度不能少于8个字符"},
      {Body("abcde", "  1234567  "), "密码长度不能少于8个字符"},
      {Body("abcde", "12345678"), ""},
      {Body("张三", "12345678"), ""},  // 6 bytes
      {R"({"USERNAME":"upper","PassWord":"12345678"})", ""},
      {Body("  spaced  ", "password1"), ""},
      {Body("spaced", "password2"), "用户名已存在"},
      {Body(" spaced ", "password2"), "用户名已存在"},
      {Body(long_name, "password1"), "保存数据失败"},
  };
  for (const auto& c : cases) {
    // A new jar for each case keeps a cookie from one registration out of the next request.
    testkit::CookieJar jar;
    auto answer = Json(Post("/api/user/register", c.body, jar));
    if (c.message.empty()) {
      EXPECT_EQ(answer["code"], 0) << c.body << " " << answer.dump();
    } else {
      // The whole answer is compared, so a refusal that also carried data would fail.
      EXPECT_EQ(answer, (nlohmann::json{{"code", 1}, {"message", c.message}})) << c.body;
    }
  }
  // Ordering by id gives the order of registration. Four of the thirteen cases succeed, and the
  // names are stored trimmed: the one sent with blanks is kept as spaced.
  auto names = testdb::Rows("SELECT username FROM quillon_users ORDER BY id");
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0][0], "abcde");
  EXPECT_EQ(names[1][0], "张三");
  EXPECT_EQ(names[2][0], "upper");
  EXPECT_EQ(names[3][0], "spaced");
}

TEST_F(UserRegister, AnswersTheStoredRowWithoutItsDigest) {
  // The coder role is inserted with enable 0 and is still expected among the granted roles below,
  // so registration does not filter on that column.
  testdb::Exec(
      "INSERT INTO quillon_chat_roles (marker, name, enable) VALUES ('writer','W',1),"
      "('coder','C',0)");
  auto r = Register(" fresh_user ", " secret-pass ");
  auto answer = Json(r);
  ASSERT_EQ(answer["code"], 0) << r.body;
  const auto& data = answer["data"];
  // The keys here are spelled differently from those of the profile, and Password is present but
  // blank. The list is in the order sent.
  EXPECT_EQ(
      usertest::DataKeys(r),
      (std::vector<std::string>{"Id", "CreatedAt", "UpdatedAt", "Username", "Password", "Nickname",
                                "Avatar", "Salt", "Tokens", "Calls", "ChatConfig", "ChatRoles",
                                "ExpiredTime", "Status", "LastLoginAt", "LastLoginIp"}));
  EXPECT_GT(data["Id"].get<uint64_t>(), 0u);
  EXPECT_TRUE(usertest::Rfc3339WithFraction(data["CreatedAt"].get<std::string>()))
      << data["CreatedAt"];
  EXPECT_TRUE(usertest::Rfc3339WithFraction(data["UpdatedAt"].get<std::string>()));
  EXPECT_EQ(data["Username"], "fresh_user");
  EXPECT_EQ(data["Password"], "");
  EXPECT_TRUE(NicknameForm(data["Nickname"].get<std::string>())) << data["Nickname"];
  EXPECT_EQ(data["Avatar"], "images/avatar/user.png");
  EXPECT_EQ(data["Salt"], "");
  EXPECT_EQ(data["Tokens"], 0);
  EXPECT_EQ(data["Calls"], 1000);
  // Copied from the server's settings except the upstream address and key.
  EXPECT_EQ(data["ChatConfig"],
            R"({"model":"gpt-4","temperature":0.6,"max_tokens":512,"enable_context":true,)"
            R"("enable_history":true,"api_key":""})");
  // ChatConfig and ChatRoles are strings that contain JSON, where the profile answers nested
  // objects, so their exact text is compared.
  EXPECT_EQ(data["ChatRoles"], R"({"coder":1,"writer":1})");
  EXPECT_EQ(data["ExpiredTime"], 0);
  EXPECT_EQ(data["Status"], true);
  EXPECT_EQ(data["LastLoginAt"], 0);
  // Registering does not count as a login, so the time and address of the last one are still
  // blank.
  EXPECT_EQ(data["LastLoginIp"], "");

  // Argon2id of the trimmed password, its salt inside, so blanks sent again fail.
  auto stored = testdb::Rows("SELECT password, salt, chat_config_json FROM quillon_users");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0][0].starts_with("$argon2id$")) << stored[0][0];
  // The third argument is the separate salt. It is empty because the digest text carries its own,
  // which is also why the salt column is checked to be empty.
  EXPECT_EQ(utils::CheckPassword("secret-pass", stored[0][0], ""), utils::PasswordCheck::Match);
  EXPECT_EQ(stored[0][1], "");
  EXPECT_EQ(stored[0][2], data["ChatConfig"]);
  testkit::CookieJar jar;
  // Login does not trim the password as registration does. The same jar then logs in with the
  // trimmed one, so a failed attempt does not block the next.
  EXPECT_EQ(Json(Login("fresh_user", " secret-pass ", jar))["message"], "用户名或密码错误");
  EXPECT_EQ(Json(Login("fresh_user", "secret-pass", jar))["code"], 0);
}

TEST_F(UserRegister, NoRolesGrantsAnEmptyObjectAndDigestsDiffer) {
  // The answers are not looked at here; the row count below shows whether both registrations went
  // through.
  Register("first_user", "same-password");
  Register("second_user", "same-password");
  auto rows = testdb::Rows("SELECT chat_roles_json, password FROM quillon_users ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  // Without roles the column holds an empty JSON object, not an empty string or null.
  EXPECT_EQ(rows[0][0], "{}");
  // Equal passwords must give different digests, because each one is made with its own random
  // salt.
  EXPECT_NE(rows[0][1], rows[1][1]);
}

TEST_F(UserRegister, InitialCallsComeFromTheSystemRow) {
  // Zero, a negative count, unreadable text and a missing row all fall back to 1000; the positive
  // 50 is taken as it is. nullopt stands for no row.
  const std::pair<std::optional<std::string>, int64_t> cases[] = {
      {R"({"title":"t","user_init_calls":50})", 50},
      {R"({"user_init_calls":0})", 1000},
      {R"({"user_init_calls":-5})", 1000},
      {"not json", 1000},
      {std::nullopt, 1000},
  };
  int n = 0;
  for (const auto& [row, calls] : cases) {
    // The row of the previous case has to go first, or the case without a row would read the old
    // one.
    testdb::Exec("DELETE FROM quillon_configs WHERE marker = 'system'");
    if (row)
      testdb::Exec("INSERT INTO quillon_configs (marker, config_json) VALUES ('system', '" + *row +
                   "')");
    // The users stay in the table from case to case, so the counter makes the names distinct, from
    // calls_user1 to calls_user5.
    auto answer = Json(Register("calls_user" + std::to_string(++n), "password1"));
    EXPECT_EQ(answer["data"]["Calls"], calls) << row.value_or("(no row)");
  }
}

}  // namespace
