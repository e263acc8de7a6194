// User rows whose JSON texts another tool wrote (empty, null, broken), read over loopback
// HTTP against the test database; and a login whose answer fails leaves no marks.
#include "support/captured_stderr.hpp"
#include "support/test_db.hpp"
#include "user_fixture.hpp"

namespace {

using usertest::Json;

// One stored text and what is expected of it. The text is pasted into a quoted SQL literal, so it
// must not contain a single quote.
struct ColumnCase {
  const char* column;
  const char* text;
  bool broken;
  // What the login answer shows of it: one of its members.
  const char* member;
  // Compared as JSON, so an empty array and null are different results.
  nlohmann::json shown;
};

class UserJsonColumns : public usertest::UserApi {};

TEST_F(UserJsonColumns, EmptyNullAndBrokenTextsReadAsZeroValues) {
  // Needed by the last case: {"writer":1} holds only the marker, and the name and icon in the
  // answer come from this row.
  testdb::Exec("INSERT INTO quillon_chat_roles (marker, name, icon) VALUES ('writer','W','w.png')");
  const nlohmann::json no_roles = nlohmann::json::array();
  // Broken covers two kinds: text cut off in the middle, and valid JSON with a member of the wrong
  // type, such as a model of 3. Each broken text contains the word leak, which occurs nowhere else
  // in the test's data, so finding it in a log or an answer proves that stored text was echoed.
  const ColumnCase cases[] = {
      {"chat_config_json", "", false, "model", ""},
      {"chat_config_json", "null", false, "model", ""},
      {"chat_config_json", "{}", false, "model", ""},
      {"chat_config_json", R"({"model":"leak)", true, "model", ""},
      {"chat_config_json", R"({"model":3,"api_key":"sk-leak"})", true, "model", ""},
      {"chat_config_json", R"({"model":"gpt-x","api_key":"sk-own"})", false, "model", "gpt-x"},
      {"chat_roles_json", "", false, "chatRoles", no_roles},
      {"chat_roles_json", "null", false, "chatRoles", no_roles},
      {"chat_roles_json", "{}", false, "chatRoles", no_roles},
      {"chat_roles_json", R"({"leak":)", true, "chatRoles", no_roles},
      {"chat_roles_json", R"({"writer":1})", false, "chatRoles",
       nlohmann::json::parse(R"([{"Name":"W","Key":"writer","Icon":"w.png"}])")},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string trace = std::string(c.column) + " = '" + c.text + "'";
    SCOPED_TRACE(trace);
    // A new account for each case, json_user_0 up to json_user_10, so no case sees a text left by
    // the one before.
    const std::string name = "json_user_" + std::to_string(n++);
    ASSERT_EQ(Json(Register(name, "password1"))["code"], 0);
    const std::string id =
        testdb::Scalar("SELECT id FROM quillon_users WHERE username = '" + name + "'");
    // Written after registration, which fills these columns itself.
    testdb::Exec(std::string("UPDATE quillon_users SET ") + c.column + " = '" + c.text +
                 "' WHERE id = " + id);

    testkit::CookieJar jar;
    // The capture spans login and profile, so a warning from either request counts. It is read
    // before the assertions, which may leave the test early.
    testing::internal::CaptureStderr();
    auto login = Login(name, "password1", jar);
    auto profile = Get("/api/user/profile", jar);
    const std::string log = testkit::CapturedStderr();
    auto answer = Json(login);
    ASSERT_EQ(answer["code"], 0) << login.body;
    EXPECT_FALSE(jar.Value("CHAT_SESSION_ID").empty());
    EXPECT_EQ(answer["data"][c.member], c.shown);
    EXPECT_EQ(Json(profile)["code"], 0) << profile.body;

    // The colon after the id keeps row 1 from matching a warning about row 11.
    const std::string warning = "quillon_users row " + id + ": " + c.column;
    // Works in both directions: a broken text must be reported, and an empty, null or well-formed
    // one must not be.
    EXPECT_EQ(log.find(warning) != std::string::npos, c.broken) << log;
    if (c.broken) {
      // Named, never shown: neither in the log nor in an answer.
      EXPECT_EQ(log.find("leak"), std::string::npos) << log;
      EXPECT_EQ(login.body.find("leak"), std::string::npos);
      EXPECT_EQ(profile.body.find("leak"), std::string::npos);
    }
    // Saving the profile writes a valid settings text back.
    if (std::string_view(c.column) == "chat_config_json") {
      auto saved = Post("/api/user/profile/update",
                        R"({"nickname":"n","chat_config":{"model":"gpt-4"}})", jar);
      EXPECT_EQ(saved.body, R"({"code":0})");
      // This parse throws on invalid JSON, so a broken text that survived the update fails the
      // test here, before the model is compared.
      EXPECT_EQ(nlohmann::json::parse(testdb::Scalar(
                    "SELECT chat_config_json FROM quillon_users WHERE id = " + id))["model"],
                "gpt-4");
    }
  }
  // The user list shows every one of them.
  testkit::CookieJar admin_jar;
  AdminSignIn(admin_jar);
  auto list = Json(Get("/api/user/list", admin_jar));
  ASSERT_EQ(list["code"], 0);
  // One account was registered per case, so a row dropped for its unreadable text would make the
  // list shorter than the 11 cases.
  EXPECT_EQ(list["data"].size(), std::size(cases));
}

// The login answer cannot be made: a fault after the password check.
class FailingReply : public handler::UserHandler {
 public:
  using UserHandler::UserHandler;
  std::expected<std::string, std::string> EncodeLoginReply(
      const handler::LoginReply&) const override {
    return std::unexpected(std::string("injected"));
  }
};

class UserLoginFault : public usertest::UserApi {
 protected:
  std::unique_ptr<handler::UserHandler> MakeUserHandler(
      core::AppServer& app, std::shared_ptr<store::Mysql> handle,
      std::shared_ptr<const utils::RegionSearcher> searcher) override {
    return std::make_unique<FailingReply>(app.AppConfig, app.Chats, *app.Shared, app.ChatConfig,
                                          std::move(handle), std::move(searcher));
  }
};

TEST_F(UserLoginFault, AnAnswerThatFailsLeavesNoCookieNoSessionAndNoLogRow) {
  ASSERT_EQ(Json(Register("fault_user", "password1"))["code"], 0);
  testkit::CookieJar jar;
  auto r = Login("fault_user", "password1", jar);
  EXPECT_EQ(Json(r), (nlohmann::json{{"code", 1}, {"message", "系统开小差了"}}));
  EXPECT_FALSE(r.Has("Set-Cookie"));
  EXPECT_FALSE(r.Has("Quillon-TOKEN"));
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_user_login_logs"), "0");
  EXPECT_EQ(Get("/api/user/profile", jar).body, usertest::kNotAuth);
}

}  // namespace
