// The built server on a database made by the schema before conversations could be searched,
// exported and given their own model and instructions: it adds what is missing at start, keeps
// the stored chats, and serves a chat and the conversation endpoints.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/chat_socket.hpp"
#include "support/fake_upstream.hpp"
#include "support/http_client.hpp"
#include "support/served_binary.hpp"
#include "utils/string.hpp"

namespace {

using testsupport::FreePort;

using nlohmann::json;

class UpgradeServe : public testsupport::ServedBinaryTest {
 protected:
  void SetUp() override {
    ServedBinaryTest::SetUp();
    if (IsSkipped()) return;
    LoadEarlierSchema();
  }
  json Post(const std::string& target, const std::string& body) {
    auto r = testkit::Fetch(
        port, {"POST", target, jar.With({{"Content-Type", "application/json"}}), body});
    jar.Take(r);
    return json::parse(r.body);
  }
  json Get(const std::string& target) {
    return json::parse(testkit::Get(port, target, jar.With()).body);
  }

  fake::FakeUpstream fake;
  uint16_t port = 0;
  testkit::CookieJar jar;
};

TEST_F(UpgradeServe, AnEarlierDatabaseServesChatsAndTheConversationEndpoints) {
  testdb::Exec("UPDATE quillon_configs SET config_json = JSON_SET(config_json, '$.api_url', '" +
               fake.Url() + "') WHERE marker = 'chat'");
  testdb::Exec("INSERT INTO quillon_api_keys (value) VALUES ('sk-pool-key-0123456789')");
  testdb::Exec(
      "INSERT INTO quillon_chat_roles (marker, name, context_json, enable) VALUES "
      "('programmer', 'Programmer', '[{\"role\":\"system\",\"content\":\"You code.\"}]', 1)");
  testdb::Exec(
      "INSERT INTO quillon_users (username, password, salt, calls, status, chat_roles_json, "
      "chat_config_json) VALUES ('olduser', '" +
      utils::GenPassword("password1", "salt") +
      "', 'salt', 10, 1, '{\"programmer\":1}', "
      "'{\"model\":\"gpt-3.5-turbo\",\"enable_context\":true,\"enable_history\":true}')");
  testdb::Exec(
      "INSERT INTO quillon_chat_items (chat_id, user_id, role_id, model, title) VALUES "
      "('old-chat', 1, 1, 'gpt-3.5-turbo', 'kept')");
  testdb::Exec(
      "INSERT INTO quillon_chat_history (chat_id, user_id, role_id, type, content) VALUES "
      "('old-chat', 1, 1, 'prompt', 'an old question'), ('old-chat', 1, 1, 'reply', 'an old "
      "answer')");

  port = FreePort();
  WriteConfigText("127.0.0.1:" + std::to_string(port), "  Name = \"CHAT_SESSION_ID\"\n");
  auto server = Start();
  ASSERT_TRUE(server.WaitForOutput("http://127.0.0.1:" + std::to_string(port))) << server.Err();
  for (const char* column : {"quillon_chat_items.instructions", "quillon_chat_history.model",
                             "quillon_chat_history.search_text", "quillon_chat_roles.user_id"}) {
    const std::string name(column);
    const auto dot = name.find('.');
    EXPECT_EQ(
        testdb::Scalar("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE "
                       "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
                       name.substr(0, dot) + "' AND COLUMN_NAME = '" + name.substr(dot + 1) + "'"),
        "1")
        << column;
  }

  auto login = Post("/api/user/login", R"({"username":"olduser","password":"password1"})");
  ASSERT_EQ(login["code"], 0) << login;
  const std::string session = login["data"]["session_id"];

  auto old = Get("/api/chat/history?chat_id=old-chat&limit=10");
  ASSERT_EQ(old["data"].size(), 2u) << old;
  EXPECT_EQ(old["data"][1]["model"], "");

  testkit::ChatSocket socket(
      port, testkit::ChatSocket::Target(session, "new-chat", "1", "gpt-3.5-turbo"), jar.With());
  socket.Send("hello upgraded world");
  EXPECT_EQ(socket.ReadThroughEnd().back(), "end");

  auto hits = Post("/api/chat/search", R"({"query":"upgraded"})");
  // The chat's title, then the echoed answer and the prompt, newest first.
  ASSERT_EQ(hits["data"]["total"], 3) << hits;
  EXPECT_EQ(hits["data"]["items"][0]["type"], "title");
  EXPECT_EQ(hits["data"]["items"][1]["type"], "reply");
  EXPECT_EQ(hits["data"]["items"][2]["type"], "prompt");
  EXPECT_EQ(hits["data"]["items"][2]["chat_id"], "new-chat");

  // Rows stored before there were search tokens are found too.
  auto earlier = Post("/api/chat/search", R"({"query":"old question"})");
  ASSERT_EQ(earlier["data"]["total"], 1) << earlier;
  EXPECT_EQ(earlier["data"]["items"][0]["chat_id"], "old-chat");

  const std::string item =
      testdb::Scalar("SELECT id FROM quillon_chat_items WHERE chat_id = 'new-chat'");
  EXPECT_EQ(Post("/api/chat/update",
                 R"({"id":)" + item + R"(,"model":"gpt-4","instructions":"Short."})")["code"],
            0);
  socket.Send("again");
  EXPECT_EQ(socket.ReadThroughEnd().back(), "end");
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 2u);
  auto second = json::parse(requests[1].body);
  EXPECT_EQ(second["model"], "gpt-4");
  EXPECT_EQ(second["messages"][0]["content"], "Short.");

  auto exported = testkit::Get(port, "/api/chat/export?format=json", jar.With());
  auto doc = json::parse(exported.body);
  ASSERT_EQ(doc["chats"].size(), 2u) << exported.body;
  EXPECT_EQ(doc["chats"][1]["history"].size(), 4u);
  EXPECT_EQ(Post("/api/chat/import", exported.body)["data"]["chat_ids"].size(), 2u);

  const std::string second_old =
      testdb::Scalar("SELECT MAX(id) FROM quillon_chat_history WHERE chat_id = 'old-chat'");
  EXPECT_EQ(
      Post("/api/chat/truncate", R"({"chatId":"old-chat","fromId":)" + second_old + "}")["data"]
          .size(),
      1u);
  auto role = Post("/api/chat/role/own/save", R"({"id":0,"name":"Mine","prompt":"p","icon":""})");
  EXPECT_EQ(role["data"]["user_id"], 1) << role;

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10), 0) << server.Err();
}

}  // namespace
