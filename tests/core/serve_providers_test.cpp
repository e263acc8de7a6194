// The built server with providers: on a database made by the schema before providers it
// starts, keeps its keys for the default provider and chats through both the "chat" row's
// address and a provider read from the "providers" row; a row it cannot start with ends it.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/chat_socket.hpp"
#include "support/fake_upstream.hpp"
#include "support/http_client.hpp"
#include "support/served_binary.hpp"

namespace {

using testsupport::FreePort;

class ServeProviders : public testsupport::ServedBinaryTest {
 protected:
  void Providers(const std::string& providers_json) {
    testdb::Exec("INSERT INTO quillon_configs (marker, config_json) VALUES ('providers', '" +
                 providers_json + "')");
  }
  testsupport::BackgroundProcess Serve() {
    WriteConfigText("127.0.0.1:" + std::to_string(port), "  Name = \"CHAT_SESSION_ID\"\n");
    return Start();
  }

  fake::FakeUpstream fake;
  uint16_t port = FreePort();
};

TEST_F(ServeProviders, ADatabaseOfThePreviousSchemaStartsAndChatsThroughEveryProvider) {
  LoadEarlierSchema();
  testdb::Exec("INSERT INTO quillon_api_keys (user_id, value) VALUES (0, 'sk-stored-before')");
  testdb::Exec("UPDATE quillon_configs SET config_json = JSON_SET(config_json, '$.api_url', '" +
               fake.Url() + "') WHERE marker = 'chat'");
  Providers(R"({"providers":[{"name":"team","kind":"anthropic","base_url":"http://127.0.0.1:)" +
            std::to_string(fake.Port()) + R"(","proxy":"","models":["claude-"]}]})");
  auto server = Serve();
  ASSERT_TRUE(server.WaitForOutput("http://127.0.0.1:" + std::to_string(port))) << server.Err();
  // The key stored before is the default provider's; the provider gets one of its own.
  EXPECT_EQ(testdb::Scalar("SELECT provider FROM quillon_api_keys"), "");
  testdb::Exec(
      "INSERT INTO quillon_api_keys (user_id, value, provider) VALUES (0, 'sk-ant-team', 'team')");

  const std::string account = R"({"username":"alice1","password":"alice-password"})";
  const testkit::HeaderList json = {{"Content-Type", "application/json"}};
  ASSERT_NE(
      testkit::Fetch(port, {"POST", "/api/user/register", json, account}).body.find("\"code\":0"),
      std::string::npos);
  auto login = testkit::Fetch(port, {"POST", "/api/user/login", json, account});
  const std::string session = login.Header("Quillon-TOKEN");
  ASSERT_FALSE(session.empty()) << login.body;
  testkit::CookieJar jar;
  jar.Take(login);
  const std::string role = testdb::Scalar("SELECT MIN(id) FROM quillon_chat_roles");

  const std::vector<std::string> echo = {"start", "middle:You", "middle: said:", "middle: hi",
                                         "end"};
  int n = 0;
  for (const char* model : {"gpt-3.5-turbo", "claude-sonnet-4"}) {
    testkit::ChatSocket socket(
        port, testkit::ChatSocket::Target(session, "chat-" + std::to_string(n++), role, model),
        jar.With());
    socket.Send("hi");
    EXPECT_EQ(socket.ReadThroughEnd(), echo) << model;
  }
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].AskedAs(), fake::Kind::OpenAI);
  EXPECT_EQ(requests[0].Key(), "sk-stored-before");
  EXPECT_EQ(requests[1].AskedAs(), fake::Kind::Anthropic);
  EXPECT_EQ(requests[1].Key(), "sk-ant-team");
  EXPECT_EQ(server.Err().find("sk-ant-team"), std::string::npos) << "a key in the log";
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10), 0) << server.Err();
}

TEST_F(ServeProviders, AProvidersRowItCannotStartWithEndsItBeforeListening) {
  Providers(R"({"providers":[{"name":"x","kind":"cohere","base_url":"http://h","models":["m"]}]})");
  auto server = Serve();
  EXPECT_EQ(server.Wait(), 1);
  EXPECT_NE(server.Err().find("the providers settings: provider x: the kind is one of"),
            std::string::npos)
      << server.Err();
  EXPECT_EQ(server.Err().find("http://127.0.0.1"), std::string::npos);
}

}  // namespace
