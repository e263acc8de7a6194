// The shared chat state over real sockets: whose context, whose socket, whose prompt a
// stop reaches, the bounded context store, and the deadlines of a chat socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "core/app_server.hpp"
#include "support/captured_stderr.hpp"
#include "support/chat_fixture.hpp"

namespace {

using chattest::ChatEngine;
using chattest::Eventually;
using testing::HasSubstr;
using testing::Not;
using Frames = std::vector<std::string>;
using namespace std::chrono_literals;

// Twelve words: echoed at 5 pieces a second the answer takes about three seconds, at 10
// more than one.
constexpr const char* kLongPrompt =
    "one two three four five six seven eight nine ten eleven twelve";

// A whole echo of kLongPrompt has fourteen of these: "You", " said:" and the twelve words. The
// tests below take fewer than ten as proof that an answer was cut.
size_t Middles(const Frames& frames) {
  return static_cast<size_t>(std::count_if(frames.begin(), frames.end(),
                                           [](const auto& f) { return f.starts_with("middle:"); }));
}

// Builds the messages expected in an upstream request: the context of the fixture's role first,
// then the given exchange in order. The role's part is two messages long, which is where the
// context sizes checked below come from.
nlohmann::json Messages(std::initializer_list<std::pair<const char*, std::string>> list) {
  auto messages = nlohmann::json::parse(chattest::kRoleContext);
  for (const auto& [role, content] : list)
    messages.push_back({{"role", role}, {"content", content}});
  return messages;
}

TEST_F(ChatEngine, TwoUsersOnOneNewChatIdDoNotShareContext) {
  auto alice = AddUser({.name = "alice"});
  auto bob = AddUser({.name = "bob"});
  auto alices = OpenChat(alice, "shared");
  // Since no row names an owner yet, Bob is not turned away, and just the key of the context store
  // keeps the two conversations apart.
  auto bobs = OpenChat(bob, "shared");  // before the chat has a row

  alices->Send("alice's secret");
  // Each answer is read to its end before the next prompt goes out, which fixes the order of the
  // recorded requests: Alice's, Bob's, Alice's.
  ASSERT_EQ(alices->ReadThroughEnd(), chattest::UsualFrames());
  bobs->Send("bob asks");
  ASSERT_EQ(bobs->ReadThroughEnd(), chattest::UsualFrames());
  alices->Send("alice again");
  ASSERT_EQ(alices->ReadThroughEnd(), chattest::UsualFrames());

  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // A context shared by chat id alone would put Alice's prompt and its answer in front of Bob's
  // question.
  EXPECT_EQ(bodies[1]["messages"], Messages({{"user", "bob asks"}}));
  EXPECT_EQ(bodies[2]["messages"], Messages({{"user", "alice's secret"},
                                             {"assistant", "Hello world!"},
                                             {"user", "alice again"}}));
  auto bobs_context = server->FindContext({bob, "shared"});
  ASSERT_TRUE(bobs_context);
  // Two messages of the role, Bob's prompt and its answer.
  EXPECT_EQ(bobs_context->size(), 4u);
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history WHERE user_id = " +
                           std::to_string(bob)),
            "2");
}

TEST_F(ChatEngine, WithTwoSocketsOnAChatTheSurvivorIsReachedByStopAndLogout) {
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Echo(r, 10); });
  auto user = AddUser();
  auto session = Login(user);
  auto first = Open(session, "chat-1", std::to_string(role_id));
  auto second = Open(session, "chat-1", std::to_string(role_id));
  auto& chats = server->App().Chats;
  ASSERT_TRUE(Eventually([&] { return chats.OpenSockets({user, "chat-1"}) == 2; }));

  // Both sockets have the same user and chat id. If the state held one socket per key, the end of
  // the first would take the entry of the second with it, and neither stop nor logout would find
  // the survivor.
  first->Drop();
  ASSERT_TRUE(Eventually([&] { return chats.OpenSockets({user, "chat-1"}) == 1; }));

  second->Send(kLongPrompt);
  // Waits for the first piece, so that the stop falls into a running stream and some text is there
  // to be recorded.
  ASSERT_EQ(second->Read(2), (Frames{"start", "middle:You"}));
  EXPECT_EQ(Get("/api/chat/stop?chat_id=chat-1").body, R"({"code":0,"data":"Success"})");
  auto rest = second->ReadThroughEnd();
  EXPECT_EQ(rest.back(), "end");
  // Thirteen pieces would still follow the one read above if nothing cut the answer.
  EXPECT_LT(Middles(rest), 10u) << "the stop did not reach the socket";

  // What logout does with the sockets of its session.
  auto clients = chats.EndSession(session);
  // The dropped socket must have left the list of the session as well as that of the chat.
  ASSERT_EQ(clients.size(), 1u);
  for (auto& client : clients) client->Close();
  EXPECT_FALSE(second->Read().ok);
  EXPECT_TRUE(Eventually([&] { return chats.OpenSockets({user, "chat-1"}) == 0; }));
  // A stopped answer that has text counts as an answer, so one of the ten calls is gone.
  EXPECT_EQ(Calls(user), 9);
}

TEST_F(ChatEngine, AStopReachesOnlyTheCallersPrompt) {
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Echo(r, 10); });
  auto alice = AddUser({.name = "alice"});
  auto bob = AddUser({.name = "bob"});
  auto alices = OpenChat(alice, "shared");
  // Taken between the two logins, while the jar still holds Alice's cookie. From Bob's login on,
  // the fixture's Get sends his.
  testkit::CookieJar alice_jar = jar;
  auto bobs = OpenChat(bob, "shared");

  alices->Send(kLongPrompt);
  bobs->Send(kLongPrompt);
  // Both prompts must be under way upstream before the stop, otherwise Alice's full answer would
  // prove nothing.
  ASSERT_TRUE(fake.WaitForRequests(2));
  ASSERT_EQ(bobs->Read(2), (Frames{"start", "middle:You"}));
  EXPECT_EQ(Get("/api/chat/stop?chat_id=shared").body, R"({"code":0,"data":"Success"})");
  auto bobs_frames = bobs->ReadThroughEnd();
  auto alices_frames = alices->ReadThroughEnd();

  // Nothing of Alice's was read before, so the whole echo is counted here: 2 + 12 = 14.
  EXPECT_EQ(Middles(alices_frames), 14u) << "Alice's answer was cut";
  EXPECT_LT(Middles(bobs_frames), 10u) << "Bob's stop did not stop his prompt";
  // Alice's stop of a chat id on which she has no prompt reaches nothing of Bob's.
  bobs->Send(kLongPrompt);
  ASSERT_EQ(bobs->Read(2), (Frames{"start", "middle:You"}));
  // Sent with the saved jar instead of the fixture's Get, which would stop the prompt as Bob. The
  // response is ignored, as a stop that finds nothing reports success too; the count of pieces
  // below is the evidence.
  testkit::Get(server->Port(), "/api/chat/stop?chat_id=shared", alice_jar.With());
  EXPECT_EQ(Middles(bobs->ReadThroughEnd()), 13u);  // after the one read above
  // Two prompts of Bob's were answered, the cut one and the full one: 10 - 2 = 8.
  EXPECT_EQ(Calls(bob), 8);
}

class SmallContextStore : public ChatEngine {
 protected:
  // With room for one context, an answer in a second chat pushes out that of the first.
  SmallContextStore() { server_config.Chat.ContextCacheSize = 1; }
};

TEST_F(SmallContextStore, AnEvictedContextIsRebuiltFromTheHistory) {
  auto user = AddUser();
  auto session = Login(user);
  auto one = Open(session, "chat-1", std::to_string(role_id));
  auto two = Open(session, "chat-2", std::to_string(role_id));

  one->Send("first");
  ASSERT_EQ(one->ReadThroughEnd(), chattest::UsualFrames());
  EXPECT_TRUE(server->FindContext({user, "chat-1"}));
  two->Send("second");
  ASSERT_EQ(two->ReadThroughEnd(), chattest::UsualFrames());
  // Makes sure the eviction took place. Otherwise the next prompt would find its context in the
  // store and the rebuilding would go untested.
  EXPECT_FALSE(server->FindContext({user, "chat-1"})) << "the store holds more than one chat";
  EXPECT_TRUE(server->FindContext({user, "chat-2"}));

  one->Send("again");
  ASSERT_EQ(one->ReadThroughEnd(), chattest::UsualFrames());
  // The request has to look just as it would have with the context kept: the role's messages, the
  // earlier exchange in its order, then the new prompt.
  EXPECT_EQ(Bodies().back()["messages"],
            Messages({{"user", "first"}, {"assistant", "Hello world!"}, {"user", "again"}}));
  auto rebuilt = server->FindContext({user, "chat-1"});
  ASSERT_TRUE(rebuilt);
  // Two messages of the role and two exchanges of two messages each: 2 + 2 * 2 = 6.
  EXPECT_EQ(rebuilt->size(), 6u);
  EXPECT_EQ(Calls(user), 7);
}

TEST_F(ChatEngine, APingIsAnsweredWhileAnAnswerStreams) {
  // Six pieces at four a second keep the stream going for over a second, long enough for a pong to
  // arrive between two of them.
  fake.Push(fake::Stream({.pieces = {"a", "b", "c", "d", "e", "f"}, .pieces_per_second = 4}));
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  socket->Send("hi");
  ASSERT_EQ(socket->Read().Short(), "start");
  socket->Ping();
  Frames frames;
  size_t pongs_at_second_piece = 0;
  while (frames.empty() || frames.back() != "end") {
    auto frame = socket->Read();
    ASSERT_TRUE(frame.ok) << frame.error;
    frames.push_back(frame.Short());
    // The "start" was read before the loop, so the second frame here is "middle:b". The count is
    // taken at that point because a pong held back until the answer is complete would still be
    // there at the end.
    if (frames.size() == 2) pongs_at_second_piece = socket->Pongs();
  }
  EXPECT_EQ(frames, (Frames{"middle:a", "middle:b", "middle:c", "middle:d", "middle:e", "middle:f",
                            "end"}));
  EXPECT_EQ(pongs_at_second_piece, 1u);
  EXPECT_EQ(Calls(user), 9);
}

// Deadlines of a second, so that the idle pings and the close come within a test.
class ChatDeadlines : public ChatEngine {
 protected:
  ChatDeadlines() {
    boost::beast::websocket::stream_base::timeout limits{};
    // Beast applies this limit to the closing handshake as well, which is what drops a peer that
    // never answers the close.
    limits.handshake_timeout = 1s;
    limits.idle_timeout = 1s;
    // With pings on, a quiet peer is pinged and the idle limit ends the connection only if nothing
    // comes back. A browser that merely reads a long answer sends nothing else that would keep it
    // open.
    limits.keep_alive_pings = true;
    socket_timeouts = limits;
  }
};

TEST_F(ChatDeadlines, ASocketThatAnswersThePingsOutlivesTheIdleDeadline) {
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Echo(r, 5); });
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  socket->Send(kLongPrompt);  // the browser then only reads, for about three seconds
  auto frames = socket->ReadThroughEnd();
  // Fourteen pieces at five a second take about 2.8 seconds, well beyond the idle limit of one
  // second, and none may be missing.
  EXPECT_EQ(Middles(frames), 14u);
  EXPECT_EQ(frames.back(), "end");
  EXPECT_EQ(server->App().Chats.OpenSockets({user, "chat-1"}), 1u);
  EXPECT_EQ(Calls(user), 9);
}

// The ordinary ends of a socket are logged as such, never as errors.
TEST_F(ChatDeadlines, TheOrdinaryEndsOfASocket) {
  struct Case {
    const char* name;
    std::function<void(testkit::ChatSocket&)> leave;
    std::string log;
  };
  // The first client does nothing, not even read. Beast answers pings while a read is running, so
  // its pings stay unanswered and the idle limit ends the socket.
  const std::vector<Case> cases = {
      {"answers nothing", [](testkit::ChatSocket&) {}, "timeout"},
      {"drops the connection", [](testkit::ChatSocket& s) { s.Drop(); }, "websocket closed"},
      {"sends a close frame", [](testkit::ChatSocket& s) { s.CloseFrame(); }, "websocket closed"},
  };
  auto user = AddUser();
  auto session = Login(user);
  for (const auto& c : cases) {
    // Started before the socket opens, so that the log of its whole life is captured.
    testing::internal::CaptureStderr();
    auto socket = Open(session, "chat-1", std::to_string(role_id));
    ASSERT_TRUE(Eventually([&] {
      return server->App().Chats.OpenSockets({user, "chat-1"}) == 1;
    })) << c.name;
    c.leave(*socket);
    // All cases use the same chat, so the entry of one must be gone before the next waits for its
    // count to be one.
    EXPECT_TRUE(Eventually([&] {
      return server->App().Chats.OpenSockets({user, "chat-1"}) == 0;
    })) << c.name;
    const std::string log = testkit::CapturedStderr();
    EXPECT_THAT(log, HasSubstr(c.log)) << c.name;
    // The tabs match the level as a field of the log line; the word inside a message would not
    // count.
    EXPECT_THAT(log, Not(HasSubstr("\tERROR\t"))) << c.name;
  }
}

TEST_F(ChatDeadlines, APeerThatLeavesMidAnswerStopsIt) {
  fake.SetScript([](const fake::RecordedRequest& r) { return fake::Echo(r, 5); });
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  socket->Send(kLongPrompt);
  ASSERT_EQ(socket->Read(2), (Frames{"start", "middle:You"}));
  socket->CloseFrame();  // and answers nothing more, not even the close
  // This client reads no more frames, so the reply row is the sign that the server has finished
  // with the prompt.
  ASSERT_TRUE(Eventually([&] {
    return testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history WHERE type = 'reply'") == "1";
  }));
  const std::string reply =
      testdb::Scalar("SELECT content FROM quillon_chat_history WHERE type = 'reply'");
  EXPECT_TRUE(reply.starts_with("You")) << reply;
  // The complete answer would be "You said: " followed by the prompt. A shorter text shows that
  // the answer ended with the peer and did not run on to its last piece.
  EXPECT_LT(reply.size(), std::string("You said: ").size() + std::string(kLongPrompt).size());
  EXPECT_TRUE(Eventually([&] { return server->App().Chats.OpenSockets({user, "chat-1"}) == 0; }));
}

TEST_F(ChatDeadlines, ATurnedAwayPeerThatDoesNotAnswerTheCloseIsDropped) {
  Login(AddUser());
  // The cookie is valid and the session unknown, so the upgrade succeeds and the close comes
  // afterwards. The socket is built directly in order to give it a read limit of ten seconds.
  testkit::ChatSocket socket(
      server->Port(),
      testkit::ChatSocket::Target("no-such-session", "chat-1", std::to_string(role_id), "gpt-4"),
      jar.With(), 10s);
  // The library's own deadline is thirty seconds, beyond the ten this read waits.
  EXPECT_EQ(socket.WaitForDrop(), "eof");
}

}  // namespace
