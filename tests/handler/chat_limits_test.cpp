// Drafts counted from a POST body, the prompt size limit of the chat socket, and the pool
// keys the administrator disabled.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chat/notices.hpp"
#include "chat/tokens.hpp"
#include "support/chat_fixture.hpp"
#include "support/test_db.hpp"

namespace {

using chattest::ChatEngine;

// Runs prompts and HTTP requests against a server whose upstream is a fake that records what it is
// sent. The token and limit endpoints are checked by their exact JSON answers, and the socket
// tests by their frames. What a prompt cost is then read from the user's calls, the recorded
// requests and the key rows. Tests that need a small prompt limit use a fixture of their own, and
// the others keep the default.
class SmallPrompts : public ChatEngine {
 protected:
  // Googletest constructs the fixture before calling SetUp, so the limit is already in the config
  // when SetUp runs.
  SmallPrompts() { server_config.Chat.MaxPromptBytes = 16; }
};

testkit::HttpResponse PostJson(uint16_t port, testkit::CookieJar& jar, const std::string& target,
                               std::string body) {
  return testkit::Fetch(
      port, {"POST", target, jar.With({{"Content-Type", "application/json"}}), std::move(body)});
}

TEST_F(ChatEngine, TokensOfABodyAnswerAsTheQueryDoes) {
  Login(AddUser());
  // The sentence is 40 bytes, so 7680 copies make exactly 307200, a body far larger than the other
  // cases send.
  std::string long_text;
  while (long_text.size() < 300 * 1024) long_text += "The quick brown fox jumps over the dog. ";
  // Counted by the server's own function, so this case checks that a large body arrives whole, not
  // the count itself.
  const auto long_count = chat::CalcTokens(long_text, "gpt-4").value();
  struct Case {
    std::string body;
    std::string answer;
  } cases[] = {
      {R"({"text":"hello world","model":"gpt-3.5-turbo"})", R"({"code":0,"data":2})"},
      {R"({"text":"","model":" gpt-4 "})", R"({"code":0,"data":0})"},
      {R"({"model":"gpt-4"})", R"({"code":0,"data":0})"},
      {R"({"text":"hello","model":"gpt-4-32k"})",
       R"({"code":1,"message":"getEncoding: Unknown encoding: "})"},
      {R"({"text":5})", R"({"code":1,"message":"非法参数或参数解析失败"})"},
      {"not json", R"({"code":1,"message":"非法参数或参数解析失败"})"},
      {nlohmann::json{{"text", long_text}, {"model", "gpt-4"}}.dump(),
       R"({"code":0,"data":)" + std::to_string(long_count) + "}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PostJson(server->Port(), jar, "/api/chat/tokens", c.body).body, c.answer)
        << c.body.substr(0, 80);
  // The GET stays as it was.
  EXPECT_EQ(Get("/api/chat/tokens?model=gpt-4&text=hello%20world").body, R"({"code":0,"data":2})");
}

TEST_F(ChatEngine, TokensAndLimitsNeedALogin) {
  testkit::CookieJar nobody;
  // The body is valid, so only the missing login can cause the refusal.
  EXPECT_EQ(PostJson(server->Port(), nobody, "/api/chat/tokens", R"({"text":"a"})").body,
            R"({"code":400,"message":"Not Authorized"})");
  EXPECT_EQ(testkit::Get(server->Port(), "/api/chat/limits").body,
            R"({"code":400,"message":"Not Authorized"})");
}

TEST_F(ChatEngine, LimitsNameTheDefaultPromptSize) {
  Login(AddUser());
  EXPECT_EQ(Get("/api/chat/limits").body, R"({"code":0,"data":{"max_prompt_bytes":1048576}})");
}

TEST_F(SmallPrompts, APromptAboveTheLimitIsRefusedAndTheNextOneAnswered) {
  auto user = AddUser();
  Login(user);
  EXPECT_EQ(Get("/api/chat/limits").body, R"({"code":0,"data":{"max_prompt_bytes":16}})");
  auto socket = OpenChat(user, "chat-1");
  const int64_t calls = Calls(user);
  socket->Send(std::string(17, 'x'));
  // A refusal sends the notice's own "end" and then a closing one. Reading up to the first would
  // leave the second for the next prompt's frames.
  EXPECT_EQ(socket->ReadThroughEnd(2),
            (std::vector<std::string>{
                "start", "middle:" + std::string(chat::notice::kPromptTooLong), "end", "end"}));
  // The refused prompt neither reaches the upstream nor costs the user a call.
  EXPECT_TRUE(fake.Requests().empty());
  EXPECT_EQ(Calls(user), calls);
  // Exactly at the limit is no refusal; bytes count, not characters.
  socket->Send(std::string(16, 'y'));
  EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  socket->Send("ééééééééé");  // 9 characters, 18 bytes
  // Nine characters would pass a limit of 16, but in UTF-8 each é takes two bytes.
  EXPECT_EQ(socket->ReadThroughEnd(2).at(1), "middle:" + std::string(chat::notice::kPromptTooLong));
  EXPECT_EQ(fake.Requests().size(), 1u);
}

TEST_F(ChatEngine, ADisabledPoolKeyIsNeverChosenAndUsesAreCounted) {
  // Empties the pool, so that only the two keys added here can be chosen.
  testdb::Exec("DELETE FROM quillon_api_keys");
  // With a last use of 0 against 50, this key would be first in least-recently-used order, so only
  // the enabled flag keeps it out.
  auto off = AddKey("key-off", 0);
  auto on = AddKey("key-on", 50);
  testdb::Exec("UPDATE quillon_api_keys SET enabled = 0 WHERE id = " + std::to_string(off));
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  for (int i = 0; i < 2; ++i) {
    socket->Send("hi");
    ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  }
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) EXPECT_EQ(r.Key(), "key-on");
  auto rows = testdb::Rows("SELECT id, uses, last_used_at FROM quillon_api_keys ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  // Ids follow insertion, so row 0 is the disabled key, with its use count and time untouched.
  EXPECT_EQ(rows[0].at(1), "0");
  EXPECT_EQ(rows[0].at(2), "0");
  EXPECT_EQ(rows[1].at(0), std::to_string(on));
  EXPECT_EQ(rows[1].at(1), "2");
}

}  // namespace
