#include "core/app_server.hpp"

#include <gtest/gtest.h>

#include "chat/registry.hpp"
#include "http/engine.hpp"
#include "support/captured_stderr.hpp"
#include "support/raw_connection.hpp"
#include "support/test_server.hpp"

namespace {

TEST(AppServer, ChatConfigDecodes) {
  auto config = testkit::TestConfig();
  config.ProxyURL = "socks5://proxy:1080";
  chat::Registry chats;
  auto app = core::NewServer(config, chats);
  EXPECT_EQ(app->Upstream.proxy_url, "socks5://proxy:1080");
  ASSERT_TRUE(app->LoadChatConfig(R"({"api_url":"http://up","model":"gpt-4","temperature":0.7})"));
  EXPECT_EQ(app->ChatConfig.ApiURL, "http://up");
  EXPECT_EQ(app->Upstream.api_url, "http://up");
  EXPECT_EQ(app->ChatConfig.Model, "gpt-4");
  EXPECT_EQ(app->ChatConfig.MaxTokens, 0);
  EXPECT_FALSE(app->LoadChatConfig("not json"));
  EXPECT_FALSE(app->LoadChatConfig(R"({"max_tokens":"many"})"));
  EXPECT_EQ(app->Upstream.api_url, "http://up");  // a failed load changes nothing
}

TEST(AppServer, PortInUseFailsAfterTheAddressLine) {
  http::Engine holder;
  ASSERT_TRUE(holder.Listen("127.0.0.1:0"));
  auto config = testkit::TestConfig();
  config.Listen = "127.0.0.1:" + std::to_string(holder.Port());
  chat::Registry chats;
  auto app = core::NewServer(config, chats);
  app->Init(false);
  testing::internal::CaptureStderr();
  auto served = app->ListenAndServe();
  std::string log = testkit::CapturedStderr();
  ASSERT_FALSE(served);
  EXPECT_NE(served.error().find("already in use"), std::string::npos) << served.error();
  EXPECT_NE(log.find("http://" + config.Listen), std::string::npos) << log;
}

}  // namespace

namespace {

TEST(AppServer, InitAppliesTheHttpSettings) {
  auto config = testkit::TestConfig();
  config.Http.IdleTimeout = 0.2;
  config.Http.MaxConnections = 1;
  testkit::TestServer server(false, {}, config);
  testkit::RawConnection held(server.Port());
  ASSERT_TRUE(held.Send("GET /api/x HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(held.Read(1).find("HTTP/1.1 200 OK"), std::string::npos);  // Not Authorized

  testkit::RawConnection over(server.Port());
  auto refused = over.ReadUntilClosed();
  ASSERT_TRUE(refused.has_value()) << "kept waiting above the cap";
  EXPECT_EQ(*refused, "");
  auto rest = held.ReadUntilClosed();
  ASSERT_TRUE(rest.has_value()) << "kept open past the idle time";
}

}  // namespace
