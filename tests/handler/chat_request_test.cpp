// What goes upstream for a prompt, which key it carries, and how refusals and error
// documents reach the user.
#include <gtest/gtest.h>

#include <chrono>

#include "core/app_server.hpp"
#include "support/chat_fixture.hpp"

namespace {

using chattest::ChatEngine;
using Frames = std::vector<std::string>;

// One notice is a complete message of three frames, with an "end" of its own. Tests that expect a
// further bare "end" add it separately.
Frames Notice(const std::string& text) { return {"start", "middle:" + text, "end"}; }

// Joins frame lists in order. A part written as {"end"} adds the single closing frame that follows
// the notices in some refusals.
Frames Concat(std::initializer_list<Frames> parts) {
  Frames all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Frames kContact = Notice("![](images/wx.png)");

// Lists the keys in the order the requests arrived. The fake keeps its requests for the whole
// test, so this covers everything sent so far.
std::vector<std::string> Keys(const fake::FakeUpstream& fake) {
  std::vector<std::string> keys;
  for (const auto& r : fake.Requests()) keys.push_back(r.Key());
  return keys;
}

TEST_F(ChatEngine, TheRequestIsWrittenExactly) {
  auto config = chattest::DefaultChatConfig();
  // With the context switched off, neither role messages nor history are sent, which leaves the
  // prompt as the only message.
  config.EnableContext = false;
  auto user = AddUser({.config = config});
  auto socket = OpenChat(user, "chat-1");
  socket->Send("hi");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  // The body is compared as text, not as parsed JSON, so a change in field order or number
  // formatting fails here.
  EXPECT_EQ(requests[0].body,
            R"({"model":"gpt-3.5-turbo","temperature":0.7,"max_tokens":256,"stream":true,)"
            R"("messages":[{"role":"user","content":"hi"}]})");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer " + std::string(chattest::kPoolKey));
}

TEST_F(ChatEngine, PoolKeysAreUsedInTurn) {
  // Removes the key that the fixture put in place, so the order seen below depends only on the
  // keys added here.
  testdb::Exec("DELETE FROM quillon_api_keys");
  auto first = AddKey("key-a", 0);
  AddKey("key-b", 0);
  AddKey("key-c", 100);
  // With -5 this key would be first in line if keys with an owner were considered.
  AddKey("key-of-a-user", -5, 7);  // never part of the pool
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  // Taken before the first prompt as the lower bound for the stamp. Both are whole seconds and may
  // be equal, hence the "at least" comparison further down.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The least recently used key goes first. key-a and key-b tie at 0 and go in the order they were
  // added; each is stamped with the current time when used, which puts it behind key-c at 100.
  // Reading each answer to its end keeps the three requests in sequence.
  for (int i = 0; i < 3; ++i) {
    socket->Send("hi");
    ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  }
  EXPECT_EQ(Keys(fake), (std::vector<std::string>{"key-a", "key-b", "key-c"}));
  auto stamped = std::stoll(testdb::Scalar("SELECT last_used_at FROM quillon_api_keys WHERE id = " +
                                           std::to_string(first)));
  EXPECT_GE(stamped, before);
  EXPECT_EQ(testdb::Scalar("SELECT last_used_at FROM quillon_api_keys WHERE user_id = 7"), "-5");
}

TEST_F(ChatEngine, AUsersOwnKeyNeverTouchesThePool) {
  auto config = chattest::DefaultChatConfig();
  // A key in the user's own settings takes precedence over the pool, whose row must keep its
  // last_used_at of 0.
  config.ApiKey = "sk-own-key-of-alice-000";
  auto user = AddUser({.config = config});
  auto socket = OpenChat(user, "chat-1");
  socket->Send("hi");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  EXPECT_EQ(Keys(fake), std::vector<std::string>{"sk-own-key-of-alice-000"});
  EXPECT_EQ(testdb::Scalar("SELECT last_used_at FROM quillon_api_keys"), "0");
}

TEST_F(ChatEngine, ARequestThatFailsGetsTheNoticesAndNoEnd) {
  testdb::Exec("DELETE FROM quillon_api_keys");
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  socket->Send("hi");
  // Two notices of three frames each make 6. Reading through the first "end" would stop inside
  // this sequence, because each notice carries its own.
  EXPECT_EQ(socket->Read(6),
            Concat({Notice("抱歉，AI 助手开小差了，请马上联系管理员去盘它。"), kContact}));
  EXPECT_TRUE(fake.Requests().empty());

  // No "end" came for that prompt: the next frame belongs to the next one.
  AddKey("key-a");
  socket->Send("hi");
  EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  // The balance starts at 10 and only the answered prompt is charged, so the failed one cost
  // nothing.
  EXPECT_EQ(Calls(user), 9);
}

TEST_F(ChatEngine, AccountRefusalsGetTheirNoticeAndAnEnd) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The disabled user also has no calls left, so that case shows that the account status is
  // checked before the balance. The expired one is a single second past its time and otherwise has
  // the default options.
  struct Case {
    chattest::UserOptions user;
    std::string notice;
  } cases[] = {
      {{.name = "disabled", .calls = 0, .status = false},
       "您的账号已经被禁用，如果疑问，请联系管理员！"},
      {{.name = "spent", .calls = 0}, "您的对话次数已经用尽，请联系管理员充值！"},
      {{.name = "expired", .expired_time = now - 1}, "您的账号已经过期，请联系管理员！"},
  };
  for (const auto& c : cases) {
    auto user = AddUser(c.user);
    auto socket = OpenChat(user, "chat-" + c.user.name);
    socket->Send("hi");
    // Seven frames: the specific notice, the contact image and one bare "end" to close the prompt.
    const Frames expected = Concat({Notice(c.notice), kContact, {"end"}});
    EXPECT_EQ(socket->Read(expected.size()), expected) << c.user.name;
  }
  EXPECT_TRUE(fake.Requests().empty());
  // A user row that is gone: the notice, then no "end".
  auto socket = OpenChat(12345, "chat-ghost");
  socket->Send("hi");
  // The second prompt is sent so that an extra frame after the first notice would show up: the six
  // frames must be the two notices back to back, with no contact image or bare "end" between them.
  socket->Send("hi");
  EXPECT_EQ(socket->Read(6),
            Concat({Notice("非法用户，请联系管理员！"), Notice("非法用户，请联系管理员！")}));
}

// Prompts racing on eight sockets take no more calls than there are.
TEST_F(ChatEngine, TheLastCallGoesToOnePromptOnly) {
  constexpr size_t kSockets = 8;
  // One call for eight prompts. Checking the balance and taking the call must be a single step, or
  // several prompts could see the same last call.
  auto user = AddUser({.calls = 1});
  auto session = Login(user);
  // Slow streaming keeps the winning answer in progress while the other prompts arrive.
  fake.SetScript(
      [](const fake::RecordedRequest&) { return fake::Stream({.pieces_per_second = 20}); });
  std::vector<std::unique_ptr<testkit::ChatSocket>> sockets;
  for (size_t i = 0; i < kSockets; ++i)
    sockets.push_back(Open(session, "chat-" + std::to_string(i), std::to_string(role_id)));
  // Everything is sent before anything is read, so that the prompts really compete.
  for (auto& socket : sockets) socket->Send("hi");
  const Frames spent = Notice("您的对话次数已经用尽，请联系管理员充值！");
  size_t answered = 0;
  for (auto& socket : sockets) {
    // For a refused socket this stops at the "end" inside the first notice, so only that notice is
    // compared here. The second read goes through two more: the one closing the contact notice and
    // the bare one closing the prompt.
    auto frames = socket->ReadThroughEnd();
    if (frames == chattest::UsualFrames()) {
      ++answered;
      continue;
    }
    EXPECT_EQ(frames, spent);
    EXPECT_EQ(socket->ReadThroughEnd(2), Concat({kContact, {"end"}}));
  }
  EXPECT_EQ(answered, 1u);
  // The balance stops at 0 and does not go below it, and only the winner reached the upstream.
  EXPECT_EQ(Calls(user), 0);
  EXPECT_EQ(fake.Requests().size(), 1u);
}

TEST_F(ChatEngine, ErrorDocumentsBecomeNotices) {
  // A recognised error is replaced by its own text, an unknown one is passed on after the prefix,
  // and an empty message leaves the prefix alone.
  struct Case {
    fake::Scenario answer;
    Frames frames;  // then the next prompt's usual frames
  } cases[] = {
      {fake::ErrorDocument(fake::kQuota, 429),
       Concat({Notice("请求 OpenAI API 失败：API KEY 触发并发限制，请稍后再试。"), {"end"}})},
      {fake::ErrorDocument("The model `gpt-5` does not exist", 404),
       Concat({Notice("请求 OpenAI API 失败：The model `gpt-5` does not exist"), {"end"}})},
      {fake::ErrorDocument(""), Concat({Notice("请求 OpenAI API 失败："), {"end"}})},
      // Not an error document, with a success status: still a failure the user is told.
      {fake::HtmlError(200), chattest::FailureNotices()},
  };
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  for (const auto& c : cases) {
    fake.Push(c.answer);
    socket->Send("hi");
    // The pushed answer serves only the first of the two prompts. The second must get a normal
    // answer, which shows that the connection stays usable after an error.
    socket->Send("again");
    const Frames expected = Concat({c.frames, chattest::UsualFrames()});
    EXPECT_EQ(socket->Read(expected.size()), expected);
  }
  EXPECT_EQ(Calls(user), 6);  // only the four usual answers count
  // Four answered prompts leave a prompt row and a reply row each, so 4 × 2 = 8; the failed ones
  // leave none.
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history"), "8");
}

// A dead pool key or one over its limit is passed over within the same prompt, up to
// three keys; the user hears of it only when no key is left.
TEST_F(ChatEngine, PoolKeysFailOverWithinOnePrompt) {
  // A deactivated key is deleted from the pool, while one over its quota or rate limit is skipped
  // for this prompt but keeps its row.
  const fake::Scenario dead = fake::ErrorDocument(fake::kDeactivated, 401);
  const fake::Scenario over = fake::ErrorDocument(fake::kQuota, 429);
  const fake::Scenario limited = fake::ErrorDocument("Rate limit reached for requests", 429);
  const Frames deactivated =
      Concat({Notice("请求 OpenAI API 失败：API KEY 所关联的账户被禁用。"), {"end"}});
  const Frames quota =
      Concat({Notice("请求 OpenAI API 失败：API KEY 触发并发限制，请稍后再试。"), {"end"}});
  // In the last case key-4 would have answered, but the limit of three is reached first. The user
  // sees the refusal of the last key tried, key-3, and key-2 is the only row deleted.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, fake::Scenario>> pool;  // in the order of their turn
    Frames frames;
    std::vector<std::string> tried;
    std::vector<std::string> left;  // the pool's rows afterwards
  } cases[] = {
      {"dead, then a live one",
       {{"key-dead", dead}, {"key-live", fake::Stream()}},
       chattest::UsualFrames(),
       {"key-dead", "key-live"},
       {"key-live"}},
      {"over quota, then a live one",
       {{"key-over", over}, {"key-live", fake::Stream()}},
       chattest::UsualFrames(),
       {"key-over", "key-live"},
       {"key-over", "key-live"}},
      {"rate limited, then a live one",
       {{"key-busy", limited}, {"key-live", fake::Stream()}},
       chattest::UsualFrames(),
       {"key-busy", "key-live"},
       {"key-busy", "key-live"}},
      {"the only key is dead", {{"key-dead", dead}}, deactivated, {"key-dead"}, {}},
      {"three bad keys and a fourth left alone",
       {{"key-1", over}, {"key-2", dead}, {"key-3", over}, {"key-4", fake::Stream()}},
       quota,
       {"key-1", "key-2", "key-3"},
       {"key-1", "key-3", "key-4"}},
  };
  auto user = AddUser({.calls = 100});
  // The balance is set well above the number of cases, so it plays no part in the results.
  auto session = Login(user);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    testdb::Exec("DELETE FROM quillon_api_keys");
    int64_t turn = 0;
    for (const auto& [key, answer] : c.pool) {
      // Rising last_used_at values of 1, 2, 3 and so on make the pool's turn order match the order
      // in which the case lists its keys.
      AddKey(key, ++turn);
      fake.ForKey(key, answer);
    }
    // The fake's requests pile up across the cases, so only those from this index on belong to the
    // current one.
    const size_t before = fake.Requests().size();
    auto socket = Open(session, "chat-" + std::to_string(i), std::to_string(role_id));
    socket->Send("hi");
    EXPECT_EQ(socket->Read(c.frames.size()), c.frames) << c.name;
    std::vector<std::string> tried;
    auto requests = fake.Requests();
    for (size_t r = before; r < requests.size(); ++r) tried.push_back(requests[r].Key());
    EXPECT_EQ(tried, c.tried) << c.name;
    std::vector<std::string> left;
    for (const auto& row : testdb::Rows("SELECT value FROM quillon_api_keys ORDER BY id"))
      left.push_back(row.at(0));
    EXPECT_EQ(left, c.left) << c.name;
  }
}

TEST_F(ChatEngine, ADeactivatedKeyIsRemovedAndAUsersOwnKeyNeverReplaced) {
  testdb::Exec("DELETE FROM quillon_api_keys");
  // The deletion goes by the key's text, whoever owns the row. It has to compare letter case as
  // well, or the live KEY-DEAD would be lost too.
  AddKey("key-dead", 0, 9);  // the same text under another owner goes too
  AddKey("KEY-DEAD", 60);    // keys differ by letter case
  auto config = chattest::DefaultChatConfig();
  config.ApiKey = "key-dead";
  fake.ForKey("key-dead", fake::ErrorDocument(fake::kDeactivated, 401));
  auto user = AddUser({.config = config});
  auto socket = OpenChat(user, "chat-1");
  socket->Send("hi");
  const Frames refused =
      Concat({Notice("请求 OpenAI API 失败：API KEY 所关联的账户被禁用。"), {"end"}});
  EXPECT_EQ(socket->Read(refused.size()), refused);
  EXPECT_EQ(testdb::Rows("SELECT value FROM quillon_api_keys ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"KEY-DEAD"}}));
  // KEY-DEAD was available in the pool, yet only one request went out: a failing own key is
  // reported to the user instead of being replaced.
  EXPECT_EQ(Keys(fake), (std::vector<std::string>{"key-dead"}));
  EXPECT_EQ(Calls(user), 10);
}

// Of the six history rows only the newest four, h3 to h6, are sent, oldest first, between the
// role's messages and the new prompt. Prompt rows become "user" messages and reply rows
// "assistant" ones.
TEST_F(ChatEngine, TheContextComesFromTheRoleAndTheUsersOwnHistory) {
  auto user = AddUser();
  auto other = AddUser({.name = "other"});
  // Six rows of the user, oldest first, and newer rows of another user under the same id.
  for (int i = 1; i <= 6; ++i)
    testdb::Exec(
        "INSERT INTO quillon_chat_history (created_at, chat_id, user_id, type, content) "
        "VALUES (FROM_UNIXTIME(" +
        std::to_string(1700000000 + i) + "), 'chat-1', " + std::to_string(user) + ", '" +
        (i % 2 ? "prompt" : "reply") + "', 'h" + std::to_string(i) + "')");
  // This row is newer than the user's own, so without a filter on the user it would appear in the
  // request and push h3 out.
  testdb::Exec(
      "INSERT INTO quillon_chat_history (created_at, chat_id, user_id, type, content) "
      "VALUES (FROM_UNIXTIME(1700000100), 'chat-1', " +
      std::to_string(other) + ", 'prompt', 'foreign')");
  auto socket = OpenChat(user, "chat-1");
  socket->Send("now");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["messages"], nlohmann::json::parse(R"([
      {"role":"system","content":"You are a programmer."},{"role":"assistant","content":"Ready."},
      {"role":"user","content":"h3"},{"role":"assistant","content":"h4"},
      {"role":"user","content":"h5"},{"role":"assistant","content":"h6"},
      {"role":"user","content":"now"}])"));
}

TEST_F(ChatEngine, ARoleContextThatIsNotJsonIsLeftOut) {
  // A role whose context does not parse must not block the chat: the prompt goes out alone and is
  // answered as usual.
  auto broken = AddRole("broken", true, "not json");
  auto user = AddUser();
  auto socket = Open(Login(user), "chat-1", std::to_string(broken));
  socket->Send("hi");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  EXPECT_EQ(Bodies().at(0)["messages"],
            nlohmann::json::parse(R"([{"role":"user","content":"hi"}])"));
}

TEST_F(ChatEngine, AnOverlongContextIsCutAndThePromptSentAgain) {
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  std::vector<types::Message> stored;
  for (int i = 1; i <= 5; ++i)
    stored.push_back({i % 2 ? "user" : "assistant", "m" + std::to_string(i)});
  // The context comes from the server's store here, so the role's messages do not appear in the
  // requests checked below.
  server->StoreContext({user, "chat-1"}, stored);
  // Only one refusal is queued, so the second attempt gets the normal answer.
  fake.Push(fake::ErrorDocument(fake::kContextLength));
  socket->Send("long");
  // The notice about the cut is not followed by a bare "end"; the same prompt goes on with its
  // answer.
  const Frames cut_and_answered = Concat(
      {Notice("当前会话上下文长度超出限制，已为您删减会话上下文！"), chattest::UsualFrames()});
  EXPECT_EQ(socket->Read(cut_and_answered.size()), cut_and_answered);
  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // Five stored messages and the prompt make 6. The retry drops the two oldest, m1 and m2, which
  // leaves m3 to m5 and the prompt.
  EXPECT_EQ(bodies[0]["messages"].size(), 6u);
  EXPECT_EQ(bodies[1]["messages"], nlohmann::json::parse(R"([
      {"role":"user","content":"m3"},{"role":"assistant","content":"m4"},
      {"role":"user","content":"m5"},{"role":"user","content":"long"}])"));
  // Two upstream requests, but one prompt: only one call is charged, 10 to 9.
  EXPECT_EQ(Calls(user), 9);
}

TEST_F(ChatEngine, AContextThatCannotBeCutIsNotRetried) {
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  const Frames too_long =
      Concat({Notice("当前对话内容超出模型的上下文长度限制，请缩短输入或开启新的对话！"), {"end"}});
  // No stored context (the first exchange of a chat), then one of three messages.
  fake.Push(fake::ErrorDocument(fake::kContextLength));
  socket->Send("long");
  EXPECT_EQ(socket->Read(too_long.size()), too_long);
  // Three stored messages are already too few to cut, while five in the test above were enough.
  server->StoreContext({user, "chat-1"}, {{"user", "a"}, {"assistant", "b"}, {"user", "c"}});
  fake.Push(fake::ErrorDocument(fake::kContextLength));
  socket->Send("long");
  EXPECT_EQ(socket->Read(too_long.size()), too_long);
  // One request for each prompt shows that neither was sent again, and the balance is still the
  // initial 10.
  EXPECT_EQ(fake.Requests().size(), 2u);
  EXPECT_EQ(Calls(user), 10);
}

}  // namespace
