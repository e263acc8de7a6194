// The chat socket's 101 answer names the server the way every other answer does.
#include <gtest/gtest.h>

#include "support/chat_fixture.hpp"
#include "support/http_client.hpp"

namespace {

using chattest::ChatEngine;

TEST_F(ChatEngine, TheUpgradeAnswerCarriesTheServerValueOfEveryAnswer) {
  const uint64_t user = AddUser();
  auto session = Login(user);
  testkit::HttpClient client(server->Port());
  auto upgraded = client.Send(
      {"GET",
       testkit::ChatSocket::Target(session, "chat-1", std::to_string(role_id), "gpt-3.5-turbo"),
       jar.With({{"Connection", "Upgrade"},
                 {"Upgrade", "websocket"},
                 {"Sec-WebSocket-Version", "13"},
                 {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}})});
  EXPECT_EQ(upgraded.status, 101u);
  EXPECT_EQ(upgraded.Headers("Server"), std::vector<std::string>{"Vesperine"});
  // The handler goes on after the answer; the server must not end under it.
  EXPECT_TRUE(chattest::Eventually([&] {
    return server->App().Chats.OpenSockets({user, "chat-1"}) == 1;
  }));
  EXPECT_EQ(Get("/api/chat/list").Header("Server"), "Vesperine");
}

}  // namespace
