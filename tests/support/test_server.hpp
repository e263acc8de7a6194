#pragma once
// The application server running in-process on a loopback port, for one test.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "chat/registry.hpp"
#include "core/app_server.hpp"
#include "shared_state/shared_state.hpp"
#include "types/app_config.hpp"
#include "types/chat_session.hpp"
#include "types/message.hpp"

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

  // Runs a coroutine on the server's first loop and waits for it.
  template <class T>
  T Run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(app_->Engine.Io(), std::move(task), boost::asio::use_future).get();
  }
  // The shared state of this server, as its handlers see it; each fails the test on an
  // error.
  void PutSession(types::ChatSession session);
  std::optional<std::vector<types::Message>> FindContext(const types::ChatKey& chat);
  void StoreContext(const types::ChatKey& chat, std::vector<types::Message> context);

 private:
  types::AppConfig config_;
  chat::Registry chats_;  // outlives the server
  std::unique_ptr<core::AppServer> app_;
  uint16_t port_ = 0;
  std::thread serving_;
};

}  // namespace testkit
