// The chat socket: who may open it, what it is bound to, its reading task.
#include <gtest/gtest.h>

#include "core/app_server.hpp"
#include "support/chat_fixture.hpp"

namespace {

using chattest::ChatEngine;
using Frames = std::vector<std::string>;

// The text Read gives in place of a frame once Beast has completed the closing handshake. Ending a
// list of expected frames with it shows that the server closed the socket in good order after its
// notice and did not just drop the connection. The wording is Beast's own, so it changes with the
// library.
constexpr const char* kClosed =
    "error:The WebSocket stream was gracefully closed at both endpoints";

// A session id opens a socket only with the login cookie of its own user.
TEST_F(ChatEngine, ASessionThatIsNotTheCookieUsersGetsNoFrameAndIsClosed) {
  auto alice = AddUser({.name = "alice"});
  auto bob = AddUser({.name = "bob"});
  const std::string alices = Login(alice);
  // Copied before Bob logs in, because Login replaces the cookie in the shared jar. Without the
  // copy the first case would run with Bob's cookie.
  testkit::CookieJar alice_jar = jar;
  Login(bob);  // the jar now holds Bob's cookie
  struct Case {
    const char* name;
    std::string session;
    testkit::HeaderList headers;
  };
  // The first case pairs a valid cookie with a session id that does not exist, the second a real
  // session with another user's cookie. Each half is valid in one of the cases, so neither is
  // enough alone.
  const std::vector<Case> cases = {
      {"unknown session", "no-such-session", alice_jar.With()},
      {"another user's session", alices, jar.With()},
  };
  for (const auto& c : cases) {
    testkit::ChatSocket socket(
        server->Port(),
        testkit::ChatSocket::Target(c.session, "chat-1", std::to_string(role_id), "gpt-4"),
        c.headers);
    // One read is enough: a refused session gets no notice, so the first thing to arrive must be
    // the close itself.
    auto frame = socket.Read();
    EXPECT_FALSE(frame.ok) << c.name << ": " << frame.raw;
    EXPECT_TRUE(frame.closed) << c.name << ": " << frame.error;
    // Both users are looked up, since a wrongly accepted socket could be entered under the owner
    // of the session or under the owner of the cookie.
    EXPECT_EQ(server->App().Chats.OpenSockets({alice, "chat-1"}), 0u) << c.name;
    EXPECT_EQ(server->App().Chats.OpenSockets({bob, "chat-1"}), 0u) << c.name;
  }
  // Without any login cookie the filters answer before the upgrade.
  EXPECT_THROW(
      testkit::ChatSocket(server->Port(), testkit::ChatSocket::Target(
                                              alices, "chat-1", std::to_string(role_id), "gpt-4")),
      std::exception);
  EXPECT_TRUE(fake.Requests().empty());
}

// The role ids are, in turn, empty, not a number, zero, without a row, and present but disabled.
// All of them must end in the same notice. The chat id carries the role id, so an entry left by
// one case cannot be mistaken for that of another.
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
    EXPECT_EQ(server->App().Chats.OpenSockets({user, "chat-" + role}), 0u);
  }
}

// The intruder's own session and cookie are in order, so the refusal can come only from the chat
// row, which names another owner. It has to exist before the socket opens: on a chat id without a
// row two users may both open a socket.
TEST_F(ChatEngine, AnotherUsersChatIsRefused) {
  auto owner = AddUser({.name = "owner"});
  auto intruder = AddUser({.name = "intruder"});
  AddChat("chat-of-owner", owner, role_id, "gpt-3.5-turbo");
  auto socket = Open(Login(intruder), "chat-of-owner", std::to_string(role_id));
  EXPECT_EQ(socket->Read(4), (Frames{"start", "middle:您无权访问该会话！", "end", kClosed}));
  EXPECT_EQ(server->App().Chats.OpenSockets({intruder, "chat-of-owner"}), 0u);
}

TEST_F(ChatEngine, AnExistingChatKeepsItsRoleAndModel) {
  auto other_role = AddRole("translator", true, R"([{"role":"system","content":"Translate."}])");
  auto user = AddUser();
  AddChat("chat-1", user, other_role, "gpt-4");
  // The role and the model asked for here both differ from those of the chat row, so the request
  // body below shows which of the two won.
  auto socket = Open(Login(user), "chat-1", std::to_string(role_id), "gpt-3.5-turbo");
  socket->Send("hi");
  EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["model"], "gpt-4");
  EXPECT_EQ(bodies[0]["messages"][0]["content"], "Translate.");
  // The recording has to follow the chat's role too, not just the request sent upstream.
  EXPECT_EQ(testdb::Scalar("SELECT role_id FROM quillon_chat_history WHERE type = 'reply'"),
            std::to_string(other_role));
}

TEST_F(ChatEngine, PromptsSentBackToBackAreAnsweredInTurn) {
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Echo(r, 100); });
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  socket->Send("one two three");
  // Sent before anything is read, so it reaches the server while the first prompt is still waiting
  // or being answered. The expected frames show that the second "start" comes after the first
  // "end".
  socket->Send("four five");
  EXPECT_EQ(socket->ReadThroughEnd(2),
            (Frames{"start", "middle:You", "middle: said:", "middle: one", "middle: two",
                    "middle: three", "end", "start", "middle:You", "middle: said:", "middle: four",
                    "middle: five", "end"}));
  // A user starts with ten calls and each answered prompt takes one: 10 - 2 = 8.
  EXPECT_EQ(Calls(user), 8);
}

TEST_F(ChatEngine, MorePromptsThanMayWaitAreAllAnsweredInTurn) {
  // Past the prompts that may wait, the socket is not read until one is taken: none is lost.
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Echo(r, 100); });
  // Twelve prompts would use up the default ten calls, so the user gets twenty.
  auto user = AddUser({.calls = 20});
  auto socket = OpenChat(user, "chat-1");
  constexpr int kPrompts = 12;
  Frames expected;
  for (int i = 0; i < kPrompts; ++i) {
    // Appended rather than prefixed: GCC 12 reports a false bound for "p" + std::string.
    const std::string prompt = std::string("p").append(std::to_string(i));
    socket->Send(prompt);
    for (const char* frame : {"start", "middle:You", "middle: said:"}) expected.push_back(frame);
    // A prompt of one word comes back as one piece with its leading space, so each prompt gives
    // five frames: for "p0" they are start, You, said:, p0 and end.
    expected.push_back("middle: " + prompt);
    expected.push_back("end");
  }
  EXPECT_EQ(socket->ReadThroughEnd(kPrompts), expected);
  EXPECT_EQ(Calls(user), 20 - kPrompts);
}

TEST_F(ChatEngine, ASocketClosedFromOutsideLeavesNoEntries) {
  auto user = AddUser();
  auto session = Login(user);
  auto socket = Open(session, "chat-1", std::to_string(role_id));
  socket->Send("hi");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  auto& chats = server->App().Chats;
  EXPECT_EQ(chats.OpenSockets({user, "chat-1"}), 1u);

  // What logout does with the sockets its session opened.
  auto clients = chats.EndSession(session);
  ASSERT_EQ(clients.size(), 1u);
  clients[0]->Close();
  // This read also lets the client take part in the closing handshake. The entry may go a little
  // later than the client sees the close, hence the polling below.
  auto after = socket->Read();
  EXPECT_FALSE(after.ok) << after.raw;
  EXPECT_TRUE(chattest::Eventually([&] { return chats.OpenSockets({user, "chat-1"}) == 0; }));
  // The chat must not keep a cancel function of a prompt that has ended, or a later stop would act
  // on a socket that is gone.
  EXPECT_TRUE(chats.StopPrompts({user, "chat-1"}).empty());
}

}  // namespace

namespace {

class FewSocketsPerUser : public chattest::ChatEngine {
 protected:
  // Runs before the fixture's SetUp, so the limit is in the configuration by then.
  FewSocketsPerUser() { server_config.Chat.MaxSocketsPerUser = 2; }
};

TEST_F(FewSocketsPerUser, TheNextSocketGetsTheNoticeAndIsClosed) {
  auto alice = AddUser({.name = "alice"});
  auto bob = AddUser({.name = "bob"});
  auto& chats = server->App().Chats;
  const std::string session = Login(alice);
  auto first = Open(session, "chat-1", std::to_string(role_id));
  auto second = Open(session, "chat-2", std::to_string(role_id));
  // A client may see its socket open before the server has entered it. Without this wait the next
  // socket could be counted against fewer than two and be let in.
  ASSERT_TRUE(chattest::Eventually([&] {
    return chats.OpenSockets({alice, "chat-1"}) + chats.OpenSockets({alice, "chat-2"}) == 2;
  }));

  // Also on a chat already open.
  for (const std::string chat : {"chat-3", "chat-1"}) {
    // Uses a fresh login, so the limit has to be counted per user and not per session.
    auto refused = Open(Login(alice), chat, std::to_string(role_id));
    EXPECT_EQ(refused->Read(4),
              (Frames{"start", "middle:您打开的对话窗口过多，请关闭一些后再试", "end", kClosed}))
        << chat;
  }
  EXPECT_EQ(chats.OpenSockets({alice, "chat-3"}), 0u);
  // Still the one opened first: the refused socket on the same chat neither added an entry nor
  // removed the existing one.
  EXPECT_EQ(chats.OpenSockets({alice, "chat-1"}), 1u);

  // The open ones still answer; another user is not affected.
  first->Send("hi");
  EXPECT_EQ(first->ReadThroughEnd(), chattest::UsualFrames());
  auto bobs = Open(Login(bob), "chat-9", std::to_string(role_id));
  bobs->Send("hi");
  EXPECT_EQ(bobs->ReadThroughEnd(), chattest::UsualFrames());

  // A socket that closes makes room.
  second->Drop();
  // The server learns of the drop a little later. Opening the third socket before the entry is
  // gone would find two still counted and be refused.
  ASSERT_TRUE(chattest::Eventually([&] { return chats.OpenSockets({alice, "chat-2"}) == 0; }));
  auto third = Open(Login(alice), "chat-3", std::to_string(role_id));
  third->Send("hi");
  EXPECT_EQ(third->ReadThroughEnd(), chattest::UsualFrames());
}

}  // namespace
