// What an answered prompt costs the database, counted in round trips (each exchange with
// the server that waits for its answer), whatever they take.
#include <gtest/gtest.h>

#include "metrics/metrics.hpp"
#include "support/chat_fixture.hpp"

namespace {

using chattest::ChatEngine;

// Its start in one (with the rows the context is rebuilt from, when none is kept) and its
// recording in one. The server is warmed up first: its first prompts also open the pool's
// connections and prepare their statements.
TEST_F(ChatEngine, AnAnswerCostsAFewRoundTrips) {
  auto own_key = chattest::DefaultChatConfig();
  own_key.ApiKey = "sk-own-key-of-bob-0000";
  auto no_history = chattest::DefaultChatConfig();
  no_history.EnableHistory = false;
  struct Case {
    const char* name;
    chattest::UserOptions user;
  };
  const std::vector<Case> cases = {
      {"pool key", {.name = "alice"}},
      {"own key", {.name = "bob", .config = own_key}},
      {"no history", {.name = "carol", .config = no_history}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto user = AddUser(c.user);
    auto warm_up = OpenChat(user, "warm-up-of-" + c.user.name);
    warm_up->Send("hi");
    ASSERT_EQ(warm_up->ReadThroughEnd(), chattest::UsualFrames());

    // The socket's own reads (its chat and its role, one of them maybe prepared first on
    // another connection) may still run once it is open.
    const uint64_t before_open = metrics::DbRoundTrips();
    auto socket = OpenChat(user, "chat-of-" + c.user.name);
    socket->Send("hi");
    ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
    const uint64_t opened_and_answered = metrics::DbRoundTrips() - before_open;
    EXPECT_GE(opened_and_answered, 2u + 2u);
    EXPECT_LE(opened_and_answered, 3u + 2u);

    const uint64_t before = metrics::DbRoundTrips();
    socket->Send("hi");
    ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
    EXPECT_EQ(metrics::DbRoundTrips() - before, 2u) << "with the context kept";
  }
  EXPECT_EQ(fake.Requests().size(), 9u);
}

}  // namespace
