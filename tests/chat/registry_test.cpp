#include "chat/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace {

using chat::ChatKey;
using chat::Registry;

struct FakeClient : Client {
  void Close() override { ++closed; }
  std::atomic<int> closed{0};
};

types::ChatSession Session(const std::string& id, uint64_t user) {
  types::ChatSession s;
  s.SessionId = id;
  s.UserId = user;
  return s;
}

std::vector<types::Message> Context(std::initializer_list<const char*> contents) {
  std::vector<types::Message> messages;
  for (const char* c : contents) messages.push_back({"user", c});
  return messages;
}

// Runs every stop function handed out and counts them.
size_t Fire(std::vector<chat::CancelFunc> cancels) {
  for (auto& cancel : cancels) cancel();
  return cancels.size();
}

TEST(Registry, ContextsBelongToTheirUserAndTheLeastRecentlyUsedGoesFirst) {
  Registry chats(2);
  chats.StoreContext({1, "c"}, Context({"one's"}));
  chats.StoreContext({2, "c"}, Context({"two's"}));
  EXPECT_EQ(chats.FindContext({1, "c"})->front().Content, "one's");
  EXPECT_EQ(chats.FindContext({2, "c"})->front().Content, "two's");
  EXPECT_FALSE(chats.FindContext({3, "c"}));

  chats.FindContext({1, "c"});                              // now the most recently used
  chats.StoreContext({1, "c"}, Context({"one's, again"}));  // a replacement evicts nothing
  EXPECT_TRUE(chats.FindContext({2, "c"}));
  chats.FindContext({1, "c"});
  chats.StoreContext({1, "d"}, Context({"new"}));
  EXPECT_FALSE(chats.FindContext({2, "c"}));
  EXPECT_EQ(chats.FindContext({1, "c"})->front().Content, "one's, again");
  EXPECT_TRUE(chats.FindContext({1, "d"}));

  chats.DropContext({1, "d"});
  EXPECT_FALSE(chats.FindContext({1, "d"}));
  EXPECT_TRUE(chats.FindContext({1, "c"}));
}

TEST(Registry, ACutKeepsTheLastMessagesOnlyWhenThatShortensTheContext) {
  Registry chats(10);
  EXPECT_FALSE(chats.CutContext({1, "none"}, 3));
  chats.StoreContext({1, "short"}, Context({"a", "b", "c"}));
  EXPECT_FALSE(chats.CutContext({1, "short"}, 3));
  EXPECT_EQ(chats.FindContext({1, "short"})->size(), 3u);
  chats.StoreContext({1, "long"}, Context({"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(chats.CutContext({1, "long"}, 3));
  EXPECT_EQ(*chats.FindContext({1, "long"}), Context({"c", "d", "e"}));
}

TEST(Registry, ASocketOpensOnlyUnderALiveSessionOfItsUser) {
  Registry chats(10);
  chats.AddSession(Session("s1", 1));
  auto client = std::make_shared<FakeClient>();
  EXPECT_FALSE(chats.OpenSocket("unknown", {1, "c"}, client));
  EXPECT_FALSE(chats.OpenSocket("s1", {2, "c"}, client));
  auto socket = chats.OpenSocket("s1", {1, "c"}, client);
  ASSERT_TRUE(socket);
  EXPECT_EQ(chats.OpenSockets({1, "c"}), 1u);
  EXPECT_EQ(chats.OpenSockets({2, "c"}), 0u);

  auto closing = chats.EndSession("s1");
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0], client);
  EXPECT_FALSE(chats.FindSession("s1"));
  EXPECT_FALSE(chats.OpenSocket("s1", {1, "c"}, client));
  // Its entry stays until the socket itself ends.
  EXPECT_EQ(chats.OpenSockets({1, "c"}), 1u);
  socket.reset();
  EXPECT_EQ(chats.OpenSockets({1, "c"}), 0u);
}

TEST(Registry, OnlyTheOwningSocketRemovesItsEntry) {
  Registry chats(10);
  chats.AddSession(Session("s1", 1));
  chats.AddSession(Session("s2", 2));
  auto first_client = std::make_shared<FakeClient>();
  auto second_client = std::make_shared<FakeClient>();
  auto first = chats.OpenSocket("s1", {1, "c"}, first_client);
  auto second = chats.OpenSocket("s1", {1, "c"}, second_client);
  auto theirs = chats.OpenSocket("s2", {2, "c"}, std::make_shared<FakeClient>());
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

}  // namespace
