// The administrator's fetch of the upstream's model names, against the fake upstream.
#include "chat/upstream_models.hpp"

#include <gtest/gtest.h>

#include "handler/api_server.hpp"
#include "handler/chat_handler.hpp"
#include "store/model/records.hpp"
#include "support/chat_stack.hpp"
#include "support/fake_upstream.hpp"
#include "support/test_db.hpp"

namespace {

fake::Scenario ModelsAnswer(unsigned status, std::string body) {
  fake::Scenario s;
  s.status = status;
  s.content_type = "application/json";
  s.chunked = false;
  s.chunks = {std::move(body)};
  return s;
}

class UpstreamModelsTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped()) return;
    api = std::make_unique<testkit::ApiServer>([this](core::AppServer& app) {
      app.Upstream.api_url = fake.Url();
      handler = testkit::NewChatStack(app, db);
      handler::RegisterChatRoutes(app.Engine, *handler);
    });
    model::User u;
    u.Username = "user";
    ASSERT_TRUE(Sync(db->Create(u)));
    ASSERT_EQ(api->UserLogin(user, u.Id).body, R"({"code":0})");
    ASSERT_EQ(api->AdminLogin(admin).body, R"({"code":0})");
  }
  void TearDown() override {
    api.reset();
    handler.reset();
  }
  void AddPoolKey(const std::string& value, int64_t last_used_at) {
    model::ApiKey key;
    key.Value = value;
    key.LastUsedAt = last_used_at;
    ASSERT_TRUE(Sync(db->Create(key)));
  }
  nlohmann::json Fetch(testkit::CookieJar& jar) {
    return nlohmann::json::parse(api->Get("/api/config/upstream-models", jar).body);
  }

  fake::FakeUpstream fake;
  testkit::ChatStack handler;
  std::unique_ptr<testkit::ApiServer> api;
  testkit::CookieJar user, admin;
};

TEST_F(UpstreamModelsTest, TheAdministratorGetsTheUpstreamsNames) {
  AddPoolKey("sk-used-later", 100);
  AddPoolKey("sk-least-recent", 5);
  fake.Push(ModelsAnswer(200, R"({"object":"list","data":[{"id":"llama3.1:8b","object":"model"},
      {"id":"gpt-4o"},{"id":"gpt-4o"},{"id":""},{"name":"no id"},{"id":7}]})"));
  EXPECT_EQ(Fetch(admin), nlohmann::json::parse(R"({"code":0,"data":["gpt-4o","llama3.1:8b"]})"));
  const auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/models");
  EXPECT_EQ(requests[0].Key(), "sk-least-recent");
  // Listing is no use of the key.
  EXPECT_EQ(testdb::Scalar("SELECT last_used_at FROM quillon_api_keys WHERE value = "
                           "'sk-least-recent'"),
            "5");
}

TEST_F(UpstreamModelsTest, FailuresAreTold) {
  // A user may not ask; nothing reaches the upstream.
  EXPECT_EQ(api->Get("/api/config/upstream-models", user).body, testkit::kNotAuth);
  EXPECT_EQ(Fetch(admin)["message"], "no available key, please import key");
  EXPECT_TRUE(fake.Requests().empty());

  AddPoolKey("sk-pool", 0);
  fake.Push(ModelsAnswer(401, R"({"error":{"message":"Incorrect API key provided"}})"));
  EXPECT_EQ(Fetch(admin)["message"], "the upstream answered status 401");
  fake.Push(ModelsAnswer(200, "<html>not a list</html>"));
  EXPECT_EQ(Fetch(admin)["message"], "the upstream's answer is not a models list");
  // The fake's own list, as the demo and the browser tests get it.
  EXPECT_EQ(Fetch(admin)["data"],
            nlohmann::json::parse(R"(["gpt-4o","gpt-4o-mini","llama3.1:8b"])"));
}

TEST(UpstreamModels, ListBesideTheCompletionsAddress) {
  struct Case {
    const char* api_url;
    const char* models_url;
  } cases[] = {
      {"https://api.openai.com/v1/chat/completions", "https://api.openai.com/v1/models"},
      {"http://127.0.0.1:11434/v1/chat/completions/", "http://127.0.0.1:11434/v1/models"},
      {"https://gw.example/openai/v1/chat/completions?api-version=2",
       "https://gw.example/openai/v1/models"},
      {"http://10.0.0.2:8080/generate", "http://10.0.0.2:8080/v1/models"},
      {"http://10.0.0.2:8080", "http://10.0.0.2:8080/v1/models"},
  };
  for (const auto& c : cases) EXPECT_EQ(chat::ModelsUrl(c.api_url), c.models_url) << c.api_url;
}

}  // namespace
