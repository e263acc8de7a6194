// The chat socket: who may open it, what it is bound to, its reading task.
#include <gtest/gtest.h>

#include "core/app_server.hpp"
#include "support/chat_fixture.hpp"

namespace {

using chattest::ChatEngine;
using Frames = std::vector<std::string>;

constexpr const char* kClosed =
    "error:The WebSocket stream was gracefully closed at both endpoints";

TEST_F(ChatEngine, AnUnknownSessionGetsNoFrameAndIsClosed) {
  AddUser();
  Login(1);
  auto socket = Open("no-such-session", "chat-1", std::to_string(role_id));
  auto frame = socket->Read();
  EXPECT_FALSE(frame.ok) << frame.raw;
  EXPECT_TRUE(frame.closed) << frame.error;
  EXPECT_EQ(server->App().GetChatClient("chat-1"), nullptr);
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(ChatEngine, AMissingOrDisabledRoleGetsTheNoticeAndIsClosed) {
  auto disabled = AddRole("painter", false);
  auto user = AddUser();
  auto session = Login(user);
  for (const std::string& role :
       std::vector<std::string>{"", "abc", "0", "999", std::to_string(disabled)}) {
    auto socket = Open(session, "chat-" + role, role);
    EXPECT_EQ(socket->Read(4),
              (Frames{"start", "middle:当前聊天角色不存在或者未启用！！！", "end", kClosed}))
        << "roleId=" << role;
    EXPECT_EQ(server->App().GetChatClient("chat-" + role), nullptr);
  }
}

TEST_F(ChatEngine, AnotherUsersChatIsRefused) {
  auto owner = AddUser({.name = "owner"});
  auto intruder = AddUser({.name = "intruder"});
  AddChat("chat-of-owner", owner, role_id, "gpt-3.5-turbo");
  auto socket = Open(Login(intruder), "chat-of-owner", std::to_string(role_id));
  EXPECT_EQ(socket->Read(4), (Frames{"start", "middle:您无权访问该会话！", "end", kClosed}));
  EXPECT_EQ(server->App().GetChatClient("chat-of-owner"), nullptr);
  EXPECT_TRUE(server->App().TakeSessionChats(Login(intruder)).empty());
}

TEST_F(ChatEngine, AnExistingChatKeepsItsRoleAndModel) {
  auto other_role = AddRole("translator", true, R"([{"role":"system","content":"Translate."}])");
  auto user = AddUser();
  AddChat("chat-1", user, other_role, "gpt-4");
  auto socket = Open(Login(user), "chat-1", std::to_string(role_id), "gpt-3.5-turbo");
  socket->Send("hi");
  EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["model"], "gpt-4");
  EXPECT_EQ(bodies[0]["messages"][0]["content"], "Translate.");
  EXPECT_EQ(testdb::Scalar("SELECT role_id FROM quillon_chat_history WHERE type = 'reply'"),
            std::to_string(other_role));
}

TEST_F(ChatEngine, PromptsSentBackToBackAreAnsweredInTurn) {
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Echo(r, 100); });
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  socket->Send("one two three");
  socket->Send("four five");
  EXPECT_EQ(socket->ReadThroughEnd(2),
            (Frames{"start", "middle:You", "middle: said:", "middle: one", "middle: two",
                    "middle: three", "end", "start", "middle:You", "middle: said:", "middle: four",
                    "middle: five", "end"}));
  EXPECT_EQ(Calls(user), 8);
}

TEST_F(ChatEngine, ASocketClosedFromOutsideLeavesNoEntries) {
  auto user = AddUser();
  auto session = Login(user);
  auto socket = Open(session, "chat-1", std::to_string(role_id));
  socket->Send("hi");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  auto& app = server->App();
  EXPECT_NE(app.GetChatClient("chat-1"), nullptr);

  // What logout does with the chats its session opened.
  auto chats = app.TakeSessionChats(session);
  ASSERT_EQ(chats, std::set<std::string>{"chat-1"});
  app.GetChatClient("chat-1")->Close();
  auto after = socket->Read();
  EXPECT_FALSE(after.ok) << after.raw;
  EXPECT_TRUE(chattest::Eventually([&] { return app.GetChatClient("chat-1") == nullptr; }));
  EXPECT_FALSE(app.TakeCancelFunc("chat-1"));
}

}  // namespace
