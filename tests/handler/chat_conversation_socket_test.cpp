// What the conversation endpoints change for the prompts of an open chat socket: truncation,
// the chat's model and instructions, and roles of a user's own.
#include <gtest/gtest.h>

#include "core/app_server.hpp"
#include "support/chat_fixture.hpp"

namespace {

using chattest::ChatEngine;
using nlohmann::json;

// Sends prompts over an open chat socket and checks the upstream requests they lead to. The first
// three tests change the chat over HTTP between prompts while the socket stays open, so the change
// has to reach the next prompt without a reconnect. Ask returns once the answer has ended, which
// lets a test read the rows and recorded requests right after it, and Sent and Reply then pick a
// request or an answer by its position, counted from 0.
class ConversationSocket : public ChatEngine {
 protected:
  json Post(const std::string& target, const std::string& body) {
    return json::parse(
        testkit::Fetch(server->Port(),
                       {"POST", target, jar.With({{"Content-Type", "application/json"}}), body})
            .body);
  }
  // fromId goes into the body unquoted, as a JSON number, although RowId hands it over as text.
  json Truncate(const std::string& chat_id, const std::string& from) {
    return Post("/api/chat/truncate", R"({"chatId":")" + chat_id + R"(","fromId":)" + from + "}");
  }
  // The content is spliced into the SQL as it is, so it must hold no quote and should be unique
  // among the rows.
  std::string RowId(const std::string& content) {
    return testdb::Scalar("SELECT id FROM quillon_chat_history WHERE content = '" + content + "'");
  }
  // Counts replies over the whole table, whatever the chat or user, so it suits tests with a
  // single chat.
  std::string Reply(int nth) {
    // Appended, not "literal" + to_string(): GCC 12 warns of a bound it cannot see (-O2).
    std::string sql =
        "SELECT content FROM quillon_chat_history WHERE type = 'reply' ORDER BY id LIMIT 1 OFFSET ";
    sql += std::to_string(nth);
    return testdb::Scalar(sql);
  }
  // The messages the upstream got for the nth request, as (role, content) pairs.
  std::vector<std::pair<std::string, std::string>> Sent(size_t nth) {
    std::vector<std::pair<std::string, std::string>> out;
    // A named copy, because before C++23 a range-for does not keep alive a temporary in the middle
    // of its range expression. at() throws if fewer requests were recorded.
    const auto bodies = Bodies();
    for (const auto& m : bodies.at(nth)["messages"]) out.emplace_back(m["role"], m["content"]);
    return out;
  }
  void Ask(testkit::ChatSocket& socket, const std::string& prompt) {
    socket.Send(prompt);
    EXPECT_EQ(socket.ReadThroughEnd().back(), "end") << prompt;
  }
};

TEST_F(ConversationSocket, TruncatingAChatInMemoryRebuildsTheNextPromptsContext) {
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  Ask(*socket, "one");
  Ask(*socket, "two");
  // Shows that a context is held at this point; otherwise its absence after the truncation would
  // prove nothing.
  ASSERT_TRUE(server->FindContext({user, "chat-1"}).has_value());

  // The rows are "one", its reply, "two" and its reply, so two remain.
  auto left = Truncate("chat-1", RowId("two"));
  ASSERT_EQ(left["code"], 0) << left;
  EXPECT_EQ(left["data"].size(), 2u);
  EXPECT_FALSE(server->FindContext({user, "chat-1"}).has_value());

  // Resent on the same socket: a prompt like any other, with "two" and its answer gone.
  Ask(*socket, "two, edited");
  // The third request holds the role's two opening messages, the surviving pair and the new
  // prompt.
  EXPECT_EQ(Sent(2),
            (std::vector<std::pair<std::string, std::string>>{{"system", "You are a programmer."},
                                                              {"assistant", "Ready."},
                                                              {"user", "one"},
                                                              {"assistant", Reply(0)},
                                                              {"user", "two, edited"}}));
  // Two rows kept and two added. All three prompts stay charged: truncating gives no call back.
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history"), "4");
  EXPECT_EQ(Calls(user), 10 - 3);
}

TEST_F(ConversationSocket, TruncateIsRefusedWhileTheChatIsAnswered) {
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  Ask(*socket, "first");
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Echo(r, 4); });
  socket->Send("a slow answer of several words");
  // The first prompt counts as one request, so the second means the slow answer has begun upstream
  // and the truncation falls inside it.
  ASSERT_TRUE(fake.WaitForRequests(2));
  EXPECT_EQ(Truncate("chat-1", RowId("first")),
            json::parse(R"({"code":1,"message":"该会话正在回答中，请先停止生成再编辑"})"));
  // Reaching "end" shows that the refused truncation did not break off the answer.
  EXPECT_EQ(socket->ReadThroughEnd().back(), "end");
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history"), "4");
  EXPECT_EQ(Truncate("chat-1", RowId("first"))["code"], 0) << "once the answer has ended";
  // Cutting from the first row on removes all four, including the pair just answered.
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history"), "0");
}

TEST_F(ConversationSocket, TheNextPromptUsesTheChatsNewModelAndInstructions) {
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  Ask(*socket, "hi");
  const std::string id = testdb::Scalar("SELECT id FROM quillon_chat_items");
  ASSERT_EQ(
      Post("/api/chat/update",
           R"({"id":)" + id + R"(,"model":"gpt-4","instructions":"Answer in French."})")["code"],
      0);
  Ask(*socket, "again");
  EXPECT_EQ(Bodies().at(1)["model"], "gpt-4");
  // The assistant's "Ready." is missing too: instructions replace the role's whole opening, not
  // just its system message.
  EXPECT_EQ(Sent(1),
            (std::vector<std::pair<std::string, std::string>>{{"system", "Answer in French."},
                                                              {"user", "hi"},
                                                              {"assistant", Reply(0)},
                                                              {"user", "again"}}));
  // Each answer names its model; prompts name none.
  EXPECT_EQ(testdb::Scalar("SELECT GROUP_CONCAT(CONCAT(type, ':', model) ORDER BY id) FROM "
                           "quillon_chat_history"),
            "prompt:,reply:gpt-3.5-turbo,prompt:,reply:gpt-4");
  auto history = json::parse(Get("/api/chat/history?chat_id=chat-1").body);
  EXPECT_EQ(history["data"][3]["model"], "gpt-4");

  // Empty instructions give the role's prompt back.
  ASSERT_EQ(Post("/api/chat/update", R"({"id":)" + id + R"(,"instructions":""})")["code"], 0);
  Ask(*socket, "third");
  EXPECT_EQ(Sent(2).front(),
            (std::pair<std::string, std::string>{"system", "You are a programmer."}));
  // Clearing the instructions leaves the chosen model in place.
  EXPECT_EQ(Bodies().at(2)["model"], "gpt-4");
}

TEST_F(ConversationSocket, AnOwnRoleServesItsOwnerOnly) {
  auto owner = AddUser({.name = "owner"});
  auto other = AddUser({.name = "other"});
  model::ChatRole own;
  own.Key = "own-test";
  own.Name = "Mine";
  own.Context = R"([{"role":"system","content":"Owner's own prompt."}])";
  own.Enable = true;
  own.UserId = owner;
  ASSERT_TRUE(Sync(db->Create(own)));

  // The refusal arrives as chat messages on an opened socket, not as a failed connection.
  auto refused = Open(Login(other), "chat-x", std::to_string(own.Id));
  EXPECT_EQ(refused->Read(3), (std::vector<std::string>{
                                  "start", "middle:当前聊天角色不存在或者未启用！！！", "end"}));
  auto socket = Open(Login(owner), "chat-o", std::to_string(own.Id));
  Ask(*socket, "hello");
  // The one request is the owner's, so the refused chat never reached the upstream.
  ASSERT_EQ(Bodies().size(), 1u);
  EXPECT_EQ(Sent(0).front(),
            (std::pair<std::string, std::string>{"system", "Owner's own prompt."}));
}

}  // namespace
