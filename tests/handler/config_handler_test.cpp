// Settings groups: replacement on update, reading with and without the administrator mark.
#include "handler/config_handler.hpp"

#include <gtest/gtest.h>

#include "handler/api_server.hpp"
#include "store/model/records.hpp"
#include "support/test_db.hpp"
#include "types/settings.hpp"
#include "utils/json.hpp"

namespace {

using testkit::Data;

class ConfigHandlerTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip in the base SetUp returns only from that function, so this one must stop as well,
    // before it uses the database.
    if (IsSkipped()) return;
    // The routes are given a reference to the handler, so it is created here, inside the callback,
    // where the app's configuration and chat state are at hand, and kept in a member.
    api = std::make_unique<testkit::ApiServer>([this](core::AppServer& app) {
      handler = std::make_unique<handler::ConfigHandler>(app.AppConfig, app.Chats, db);
      handler::RegisterConfigRoutes(app.Engine, *handler);
    });
    model::User u;
    u.Username = "user";
    // Creating the record also fills in its Id, which the login below needs.
    ASSERT_TRUE(Sync(db->Create(u)));
    ASSERT_EQ(api->UserLogin(user, u.Id).body, R"({"code":0})");
    ASSERT_EQ(api->AdminLogin(admin).body, R"({"code":0})");
  }

  std::string Stored(const std::string& key) {
    auto rows =
        testdb::Rows("SELECT config_json FROM quillon_configs WHERE marker = '" + key + "'");
    return rows.empty() ? "<none>" : rows[0][0];
  }
  testkit::HttpResponse Update(const std::string& body, testkit::CookieJar& jar) {
    return api->Post("/api/config/update", body, jar);
  }

  // Members are destroyed in reverse order, so the server declared after the handler goes first
  // and never outlives the object its routes use.
  std::unique_ptr<handler::ConfigHandler> handler;
  std::unique_ptr<testkit::ApiServer> api;
  testkit::CookieJar user, admin;
};

TEST_F(ConfigHandlerTest, UpdateInsertsThenReplacesTheWholeGroup) {
  auto first = Update(R"({"key":"system","config":{"user_init_calls":50,"title":"T"}})", admin);
  // The initial chat row already has Id 1, so this group gets 2. Config comes back as the stored
  // text in a JSON string, with title moved ahead of user_init_calls.
  EXPECT_EQ(first.body, R"({"code":0,"data":{"Id":2,"Key":"system",)"
                        R"("Config":"{\"title\":\"T\",\"user_init_calls\":50}"}})");
  types::SystemConfig system;
  ASSERT_TRUE(JsonDecode(Stored("system"), system));
  EXPECT_EQ(system.UserInitCalls, 50);

  // Keys sorted at every depth, numbers in their shortest form, nothing merged.
  auto second = Update(R"({"key":"system","config":{"z":0.70,"a":[1,{"d":1,"c":2e0}]}})", admin);
  EXPECT_EQ(Data(second)["Id"], 2);
  // The earlier title and user_init_calls are gone, 0.70 has become 0.7 and 2e0 has become 2. The
  // unchanged Id shows that the row was replaced, not added.
  EXPECT_EQ(Stored("system"), R"({"a":[1,{"c":2,"d":1}],"z":0.7})");

  EXPECT_EQ(Update(R"({"key":"chat","config":{"model":"gpt-4"}})", admin).body,
            R"({"code":0,"data":{"Id":1,"Key":"chat","Config":"{\"model\":\"gpt-4\"}"}})");
  // Reading gives the settings as an object, not as the escaped text an update returns. The
  // initial row's other keys are gone, since an update never merges.
  EXPECT_EQ(api->Get("/api/config/get?key=chat", admin).body,
            R"({"code":0,"data":{"model":"gpt-4"}})");
}

TEST_F(ConfigHandlerTest, UpdateRefusesUsersAndMalformedBodies) {
  EXPECT_EQ(Update(R"({"key":"system","config":{"title":"mine"}})", user).body, testkit::kNotAuth);
  testkit::CookieJar nobody;
  EXPECT_EQ(Update(R"({"key":"system","config":{"title":"mine"}})", nobody).body,
            testkit::kNotAuth);
  // The bodies fail on syntax, on an empty, missing or non-string key, and on a config that is
  // missing, null, an array or a number.
  for (const char* bad :
       {"not json", R"({"key":"","config":{}})", R"({"config":{"a":1}})", R"({"key":"x"})",
        R"({"key":"x","config":null})", R"({"key":"x","config":[1]})", R"({"key":"x","config":5})",
        R"({"key":1,"config":{}})"}) {
    EXPECT_EQ(Update(bad, admin).body, testkit::kBadParams) << bad;
  }
  EXPECT_EQ(Stored("system"), "<none>");
  EXPECT_EQ(Stored("x"), "<none>");
}

TEST_F(ConfigHandlerTest, HostileBodiesRefusedAndStoredTextStable) {
  // Deep enough to overflow any recursive walk of the value.
  std::string deep = R"({"key":"system","config":{"a":)";
  for (int i = 0; i < 10000; ++i) deep += "[";
  for (int i = 0; i < 10000; ++i) deep += "]";
  deep += "}}";
  // The second body is well-formed JSON, but 1e400 exceeds the range of a double and so could not
  // be stored faithfully.
  for (const std::string& bad : {deep, std::string(R"({"key":"system","config":{"a":1e400}})")}) {
    // The nested body is over 20000 characters long, so a failure message shows only its
    // beginning.
    EXPECT_EQ(Update(bad, admin).body, testkit::kBadParams) << bad.substr(0, 60);
  }
  EXPECT_EQ(Stored("system"), "<none>");

  // What is stored reads back as itself, so the next save does not change it.
  ASSERT_EQ(Data(Update(R"({"key":"system","config":{"z":-0,"y":-0.0}})", admin))["Id"], 2);
  const std::string first = Stored("system");
  // Both spellings of negative zero are stored as -0. Read back as an integer it would lose its
  // sign, and the next save would change the text.
  EXPECT_EQ(first, R"({"y":-0,"z":-0})");
  ASSERT_EQ(Data(Update(R"({"key":"system","config":)" + first + "}", admin))["Id"], 2);
  EXPECT_EQ(Stored("system"), first);
}

TEST_F(ConfigHandlerTest, GetFailures) {
  // The rows are written straight into the table because the update route refuses such values,
  // while reading must still cope with them.
  testdb::Exec(
      "INSERT INTO quillon_configs (marker, config_json) VALUES ('list', '[1,2]'), "
      "('number', '5'), ('broken', '{\"a\":')");
  struct Case {
    const char* target;
    const char* message_start;
  };
  for (auto c : {Case{"/api/config/get?key=never", "record not found"},
                 Case{"/api/config/get", "record not found"},
                 Case{"/api/config/get?key=list", "json: cannot unmarshal array"},
                 Case{"/api/config/get?key=number", "json: cannot unmarshal number"},
                 Case{"/api/config/get?key=broken", "invalid JSON"}}) {
    auto body = nlohmann::json::parse(api->Get(c.target, admin).body);
    EXPECT_EQ(body["code"], 1) << c.target;
    // Finding the text at position 0 means that the message starts with it. Whatever follows is
    // left open.
    EXPECT_EQ(body.value("message", "").rfind(c.message_start, 0), 0u)
        << c.target << ": " << body.value("message", "");
  }
  EXPECT_EQ(api->Get("/api/config/get?key=never", user).body,
            R"({"code":1,"message":"record not found"})");
}

TEST_F(ConfigHandlerTest, OnlyTheAdministratorSeesApiKeys) {
  testdb::Exec(
      "INSERT INTO quillon_configs (marker, config_json) VALUES ('nested', "
      "'{\"api_key\":\"sk-top\",\"api_url\":\"u\",\"inner\":{\"api_key\":\"sk-in\",\"n\":1},"
      "\"list\":[{\"api_key\":7},\"api_key\"]}')");
  EXPECT_EQ(Data(api->Get("/api/config/get?key=nested", admin)),
            nlohmann::json::parse(
                R"({"api_key":"sk-top","api_url":"u",)"
                R"("inner":{"api_key":"sk-in","n":1},"list":[{"api_key":7},"api_key"]})"));
  // For users the api_key value is emptied at every depth, inside arrays too, and even when it is
  // a number. The key itself stays, and so does the array element that merely has the text
  // "api_key".
  EXPECT_EQ(api->Get("/api/config/get?key=nested", user).body,
            R"({"code":0,"data":{"api_key":"","api_url":"u",)"
            R"("inner":{"api_key":"","n":1},"list":[{"api_key":""},"api_key"]}})");

  // The initial chat row, in full for the administrator.
  auto chat = Data(api->Get("/api/config/get?key=chat", admin));
  EXPECT_EQ(chat["api_url"], "https://api.openai.com/v1/chat/completions");
  EXPECT_EQ(chat["temperature"], 0.7);
  EXPECT_TRUE(chat.contains("api_key"));
}

TEST_F(ConfigHandlerTest, ModelsInOrder) {
  // The body is compared as text, so a model that is moved, added or dropped fails the test.
  EXPECT_EQ(api->Get("/api/config/models", user).body,
            R"({"code":0,"data":["gpt-3.5-turbo","gpt-3.5-turbo-16k","gpt-3.5-turbo-0613",)"
            R"("gpt-3.5-turbo-16k-0613","gpt-4","gpt-4-0613","gpt-4-32k","gpt-4-32k-0613"]})");
}

}  // namespace
