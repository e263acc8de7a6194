#pragma once
// The application server running in-process on a loopback port, for one test.
#include <functional>
#include <memory>
#include <thread>

#include "chat/registry.hpp"
#include "core/app_server.hpp"
#include "types/app_config.hpp"

namespace testkit {

// Settings a test server starts with: a fixed secret, a 30-day Lax HttpOnly cookie
// and the manager "admin" / "s3cret".
types::AppConfig TestConfig();

class TestServer {
 public:
  using Routes = std::function<void(core::AppServer&)>;

  explicit TestServer(bool debug, Routes routes = {}, types::AppConfig config = TestConfig());
  ~TestServer();

  uint16_t Port() const { return port_; }
  core::AppServer& App() { return *app_; }
  const types::AppConfig& Config() const { return config_; }

 private:
  types::AppConfig config_;
  chat::Registry chats_;  // outlives the server
  std::unique_ptr<core::AppServer> app_;
  uint16_t port_ = 0;
  std::thread serving_;
};

}  // namespace testkit
