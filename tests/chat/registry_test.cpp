#include "chat/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace {

using types::ChatKey;
using chat::Registry;

struct FakeClient : Client {
  void Close() override { ++closed; }
  std::atomic<int> closed{0};
};

// The registration, or nullopt whatever the refusal.
std::optional<Registry::Socket> Open(Registry& chats, const std::string& session,
                                     const ChatKey& chat, std::shared_ptr<Client> client) {
  auto socket = chats.OpenSocket(session, chat, std::move(client));
  if (!socket) return std::nullopt;
  return std::move(*socket);
}

// Runs every stop function handed out and counts them.
size_t Fire(std::vector<chat::CancelFunc> cancels) {
  for (auto& cancel : cancels) cancel();
  return cancels.size();
}

TEST(Registry, ASocketOpensOnlyUntilItsSessionEnds) {
  Registry chats;
  auto client = std::make_shared<FakeClient>();
  // A logout before the socket's registration: the session was looked up before it.
  EXPECT_TRUE(chats.EndSession("ended").empty());
  EXPECT_FALSE(Open(chats, "ended", {1, "c"}, client));
  auto socket = Open(chats, "s1", {1, "c"}, client);
  ASSERT_TRUE(socket);
  EXPECT_EQ(chats.OpenSockets({1, "c"}), 1u);
  EXPECT_EQ(chats.OpenSockets({2, "c"}), 0u);

  auto closing = chats.EndSession("s1");
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0], client);
  EXPECT_FALSE(Open(chats, "s1", {1, "c"}, client));
  EXPECT_TRUE(chats.EndSession("s1").empty());
  // Its entry stays until the socket itself ends.
  EXPECT_EQ(chats.OpenSockets({1, "c"}), 1u);
  socket.reset();
  EXPECT_EQ(chats.OpenSockets({1, "c"}), 0u);
}

TEST(Registry, OnlyTheOwningSocketRemovesItsEntry) {
  Registry chats;
  auto first_client = std::make_shared<FakeClient>();
  auto second_client = std::make_shared<FakeClient>();
  auto first = Open(chats, "s1", {1, "c"}, first_client);
  auto second = Open(chats, "s1", {1, "c"}, second_client);
  auto theirs = Open(chats, "s2", {2, "c"}, std::make_shared<FakeClient>());
  ASSERT_TRUE(first && second && theirs);
  int stopped_second = 0, stopped_theirs = 0;
  second->BeginPrompt([&] { ++stopped_second; });
  theirs->BeginPrompt([&] { ++stopped_theirs; });
  first->BeginPrompt([] {});

  // A registration handed on stays one registration.
  std::optional<Registry::Socket> moved = std::move(first);
  first.reset();
  EXPECT_EQ(chats.OpenSockets({1, "c"}), 2u);
  moved.reset();
  EXPECT_EQ(chats.OpenSockets({1, "c"}), 1u);

  // The survivor is still reached by a stop, once, and by the end of its session.
  EXPECT_EQ(Fire(chats.StopPrompts({1, "c"})), 1u);
  EXPECT_EQ(stopped_second, 1);
  EXPECT_EQ(Fire(chats.StopPrompts({1, "c"})), 0u);
  EXPECT_EQ(stopped_theirs, 0);
  auto closing = chats.EndSession("s1");
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0], second_client);

  // The administrator's stop reaches every user's prompt on the chat id.
  EXPECT_EQ(Fire(chats.StopPromptsOfEveryUser("c")), 1u);
  EXPECT_EQ(stopped_theirs, 1);
}

TEST(Registry, AUserHoldsAtMostTheirShareOfSockets) {
  Registry chats(3);
  auto client = std::make_shared<FakeClient>();
  std::vector<Registry::Socket> mine;
  // Across chats and sessions alike.
  for (const auto& [session, chat] : {std::pair{"s1", "a"}, {"s1", "b"}, {"s2", "a"}}) {
    auto socket = chats.OpenSocket(session, {1, chat}, client);
    ASSERT_TRUE(socket) << session << " " << chat;
    mine.push_back(std::move(*socket));
  }
  auto refused = chats.OpenSocket("s3", {1, "c"}, client);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Registry::Refusal::TooManySockets);
  EXPECT_EQ(chats.OpenSockets({1, "c"}), 0u);
  // Another user is not affected; a socket that ends makes room.
  EXPECT_TRUE(chats.OpenSocket("t1", {2, "c"}, client));
  mine.pop_back();
  EXPECT_TRUE(chats.OpenSocket("s3", {1, "c"}, client));
  // A logged-out session is told so first.
  chats.EndSession("gone");
  auto ended = chats.OpenSocket("gone", {3, "c"}, client);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), Registry::Refusal::SessionEnded);
}

}  // namespace
