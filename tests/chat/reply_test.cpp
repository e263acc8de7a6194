#include "chat/reply.hpp"

#include <gtest/gtest.h>

#include "chat/ws_client.hpp"
#include "support/ws_loopback.hpp"

namespace {

boost::asio::awaitable<void> Reply(std::shared_ptr<WsClient> c, std::string text) {
  co_await chat::replyMessage(*c, text);
}

TEST(Reply, MessageIsThreeBinaryFrames) {
  wstest::Loopback link;
  link.Run(Reply(link.server, "x"));
  for (const char* want : {R"({"type":"start","content":""})", R"({"type":"middle","content":"x"})",
                           R"({"type":"end","content":""})"}) {
    auto frame = link.Read();
    ASSERT_TRUE(frame.ok) << frame.error;
    EXPECT_TRUE(frame.binary);
    EXPECT_EQ(frame.bytes, want);
  }
}

TEST(Reply, ClosedClientIsLoggedNotThrown) {
  wstest::Loopback link;
  link.server->Close();
  link.Run(Reply(link.server, "x"));  // returns normally
  EXPECT_FALSE(link.Read().ok);
}

}  // namespace
