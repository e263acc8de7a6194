// The "providers" settings row and what the administration does with it: checked on
// update, its models offered, its keys added and counted, each provider's model list asked
// through the server in the provider's kind.
#include <gtest/gtest.h>

#include "handler/api_key_handler.hpp"
#include "handler/api_server.hpp"
#include "handler/chat_handler.hpp"
#include "handler/config_handler.hpp"
#include "store/model/records.hpp"
#include "support/chat_stack.hpp"
#include "support/fake_upstream.hpp"
#include "support/test_db.hpp"
#include "types/texts.hpp"

namespace {

using testkit::Data;

class ProviderSettings : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped()) return;
    api = std::make_unique<testkit::ApiServer>([this](core::AppServer& app) {
      config = std::make_unique<handler::ConfigHandler>(app.AppConfig, app.Chats, db);
      keys = std::make_unique<handler::ApiKeyHandler>(app.AppConfig, app.Chats, db);
      chat = testkit::NewChatStack(app, db);
      handler::RegisterConfigRoutes(app.Engine, *config);
      handler::RegisterApiKeyRoutes(app.Engine, *keys);
      handler::RegisterChatRoutes(app.Engine, *chat);
    });
    model::User u;
    u.Username = "user";
    ASSERT_TRUE(Sync(db->Create(u)));
    ASSERT_EQ(api->UserLogin(user, u.Id).body, R"({"code":0})");
    ASSERT_EQ(api->AdminLogin(admin).body, R"({"code":0})");
  }
  void TearDown() override {
    api.reset();
    chat.reset();
  }

  std::string Root() const { return "http://127.0.0.1:" + std::to_string(fake.Port()); }
  testkit::HttpResponse Update(const std::string& providers_json) {
    return api->Post("/api/config/update",
                     R"({"key":"providers","config":{"providers":)" + providers_json + "}}", admin);
  }
  std::string Stored() {
    auto rows = testdb::Rows("SELECT config_json FROM quillon_configs WHERE marker = 'providers'");
    return rows.empty() ? "<none>" : rows[0][0];
  }
  // Two providers: one claims names and a prefix, the other one name.
  void StoreTwo() {
    ASSERT_EQ(Update(R"([{"name":"claude","kind":"anthropic","base_url":")" + Root() +
                     R"(","models":["claude-sonnet-4","claude-"]},)"
                     R"({"name":"gem","kind":"gemini","base_url":")" +
                     Root() + R"(","models":["gemini-2.0-flash","gpt-4"]}])")
                  .body.substr(0, 10),
              R"({"code":0,)");
  }
  testkit::HttpResponse AddKey(const std::string& key, const std::string& provider,
                               testkit::CookieJar& jar) {
    return api->Post("/api/apikey/add", nlohmann::json{{"key", key}, {"provider", provider}}.dump(),
                     jar);
  }

  fake::FakeUpstream fake;
  std::unique_ptr<handler::ConfigHandler> config;
  std::unique_ptr<handler::ApiKeyHandler> keys;
  testkit::ChatStack chat;
  std::unique_ptr<testkit::ApiServer> api;
  testkit::CookieJar user, admin;
};

TEST_F(ProviderSettings, AnUpdateTheServerCouldNotStartWithIsRefused) {
  struct Case {
    std::string providers;
    std::string why;
  };
  const std::vector<Case> cases = {
      {R"([{"name":"","kind":"openai","base_url":"http://h","models":["m"]}])",
       "a provider needs a name"},
      {R"([{"name":"a","kind":"cohere","base_url":"http://h","models":["m"]}])",
       "provider a: the kind is one of openai, azure, anthropic, gemini"},
      {R"([{"name":"a","kind":"openai","base_url":"ftp://h","models":["m"]}])",
       "provider a: the base address is an http:// or https:// URL"},
      {R"([{"name":"a","kind":"openai","base_url":"h","models":["m"]}])",
       "provider a: the base address is an http:// or https:// URL"},
      {R"([{"name":"a","kind":"openai","base_url":"http://h","models":[]}])",
       "provider a: it serves no model"},
      {R"([{"name":"a","kind":"openai","base_url":"http://h","models":["m"]},)"
       R"({"name":"a","kind":"gemini","base_url":"https://g","models":["n"]}])",
       "provider a: the name is taken"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nlohmann::json::parse(Update(c.providers).body)["message"],
              std::string(types::text::kBadProvidersPrefix) + c.why)
        << c.providers;
  }
  EXPECT_EQ(
      nlohmann::json::parse(
          api->Post("/api/config/update", R"({"key":"providers","config":{"providers":7}})", admin)
              .body)["code"],
      1);
  EXPECT_EQ(Stored(), "<none>");

  ASSERT_EQ(
      Update(R"([{"name":"a","kind":"azure","base_url":"https://x","proxy":"","models":["m"]}])")
          .body.substr(0, 10),
      R"({"code":0,)");
  EXPECT_EQ(Stored(),
            R"({"providers":[{"base_url":"https://x","kind":"azure","models":["m"],"name":"a",)"
            R"("proxy":""}]})");
}

// A proxy's address may hold its password: only the administrator reads it.
TEST_F(ProviderSettings, UsersReadTheProvidersWithoutTheirProxies) {
  ASSERT_EQ(Update(R"([{"name":"a","kind":"openai","base_url":"https://x",)"
                   R"("proxy":"http://u:secret@proxy:3128","models":["m"]}])")
                .body.substr(0, 10),
            R"({"code":0,)");
  EXPECT_EQ(Data(api->Get("/api/config/get?key=providers", user))["providers"][0]["proxy"], "");
  EXPECT_EQ(Data(api->Get("/api/config/get?key=providers", admin))["providers"][0]["proxy"],
            "http://u:secret@proxy:3128");
}

TEST_F(ProviderSettings, TheOfferedModelsIncludeEveryProvidersNames) {
  StoreTwo();
  // After the fixed names, each once, prefixes left out.
  EXPECT_EQ(api->Get("/api/config/models", user).body,
            R"({"code":0,"data":["gpt-3.5-turbo","gpt-3.5-turbo-16k","gpt-3.5-turbo-0613",)"
            R"("gpt-3.5-turbo-16k-0613","gpt-4","gpt-4-0613","gpt-4-32k","gpt-4-32k-0613",)"
            R"("claude-sonnet-4","gemini-2.0-flash"]})");
}

TEST_F(ProviderSettings, KeysAreAddedToAProviderAndCountedPerProvider) {
  StoreTwo();
  EXPECT_EQ(Data(AddKey("sk-ant-1", "claude", admin))["UserId"], 0);
  EXPECT_EQ(Data(AddKey("sk-ant-2", "claude", admin))["UserId"], 0);
  EXPECT_EQ(Data(AddKey("sk-default", "", admin))["UserId"], 0);
  const std::string no_such =
      R"({"code":1,"message":")" + std::string(types::text::kNoSuchProvider) + R"("})";
  EXPECT_EQ(AddKey("sk-x", "nobody", admin).body, no_such);
  // A user's own key is the default provider's.
  EXPECT_EQ(AddKey("sk-mine", "claude", user).body, no_such);
  EXPECT_EQ(testdb::Rows("SELECT value, provider FROM quillon_api_keys ORDER BY id"),
            (std::vector<std::vector<std::string>>{
                {"sk-ant-1", "claude"}, {"sk-ant-2", "claude"}, {"sk-default", ""}}));

  EXPECT_EQ(api->Get("/api/config/provider-keys", admin).body,
            R"({"code":0,"data":{"":1,"claude":2,"gem":0}})");
  EXPECT_EQ(api->Get("/api/config/provider-keys", user).body.find("\"code\":0"), std::string::npos);
}

// The check of a provider lists its models through the server, in its kind's form, with
// one of its own keys, which never reaches the browser.
TEST_F(ProviderSettings, ACheckListsTheProvidersModelsInItsKind) {
  testdb::Exec(
      "INSERT INTO quillon_api_keys (user_id, value, provider) VALUES (0, 'sk-team-secret', "
      "'team')");
  struct Case {
    fake::Kind kind;
    std::string base;
    std::string target;
    std::string key_header;
    std::string models;
  };
  const std::vector<Case> cases = {
      {fake::Kind::OpenAI, Root() + "/v1", "/v1/models", "authorization",
       R"(["gpt-4o","gpt-4o-mini","llama3.1:8b"])"},
      {fake::Kind::Azure, Root(), "/openai/models?api-version=2024-10-21", "api-key",
       R"(["gpt-4o","gpt-4o-mini","llama3.1:8b"])"},
      {fake::Kind::Anthropic, Root() + "/", "/v1/models", "x-api-key",
       R"(["gpt-4o","gpt-4o-mini","llama3.1:8b"])"},
      {fake::Kind::Gemini, Root(), "/v1beta/models", "x-goog-api-key",
       R"(["gemini-1.5-pro","gemini-2.0-flash"])"},
  };
  for (const auto& c : cases) {
    const std::string kind(fake::KindName(c.kind));
    auto answer = api->Post(
        "/api/config/provider-models",
        nlohmann::json{{"name", "team"}, {"kind", kind}, {"base_url", c.base}}.dump(), admin);
    EXPECT_EQ(answer.body, R"({"code":0,"data":)" + c.models + "}") << kind;
    auto asked = fake.Requests().back();
    EXPECT_EQ(asked.method, "GET") << kind;
    EXPECT_EQ(asked.target, c.target) << kind;
    EXPECT_NE(asked.headers.at(c.key_header).find("sk-team-secret"), std::string::npos) << kind;
  }
  // Without a key of its own, a provider cannot be asked.
  EXPECT_EQ(
      nlohmann::json::parse(
          api->Post("/api/config/provider-models",
                    R"({"name":"other","kind":"openai","base_url":"http://127.0.0.1:1"})", admin)
              .body)["message"],
      types::text::kNoAvailableKey);
  EXPECT_EQ(
      nlohmann::json::parse(api->Post("/api/config/provider-models",
                                      R"({"name":"team","kind":"x","base_url":"http://h"})", admin)
                                .body)["code"],
      1);
  EXPECT_EQ(api->Post("/api/config/provider-models",
                      R"({"name":"team","kind":"openai","base_url":"http://h"})", user)
                .body.find("\"code\":0"),
            std::string::npos);
  EXPECT_EQ(fake.Requests().size(), cases.size());
}

}  // namespace
