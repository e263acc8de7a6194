#pragma once
// Every "/api/chat/" endpoint: the chat socket, the chat list and history, token
// counting and the stop of a running answer.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/stream_base.hpp>
#include <expected>
#include <memory>
#include <string>

#include "handler/base_handler.hpp"
#include "http/context.hpp"

namespace store {
class Mysql;
}
namespace http {
struct UpgradeSocket;
}
namespace chat {
class UpstreamClient;
struct UpstreamSettings;
}  // namespace chat
namespace shared_state {
struct SharedState;
}

namespace handler {

class ChatHandler : public BaseHandler {
 public:
  ChatHandler(const types::AppConfig& config, chat::Registry& registry,
              shared_state::SharedState& shared, const chat::UpstreamSettings& upstream_settings,
              std::shared_ptr<store::Mysql> db, std::unique_ptr<chat::UpstreamClient> upstream);
  ~ChatHandler();

  // The chat socket (every method; only a GET can upgrade).
  boost::asio::awaitable<void> ChatHandle(http::Context& ctx);
  // Chat list, title and removal.
  boost::asio::awaitable<void> List(http::Context& ctx);
  boost::asio::awaitable<void> Update(http::Context& ctx);
  boost::asio::awaitable<void> Remove(http::Context& ctx);
  // Stored messages of a chat, and removal of all of a user's chats.
  boost::asio::awaitable<void> History(http::Context& ctx);
  boost::asio::awaitable<void> Clear(http::Context& ctx);
  // Token count of a text for a model.
  boost::asio::awaitable<void> Tokens(http::Context& ctx);
  // Fires the cancellation of the chat's running prompt.
  boost::asio::awaitable<void> StopGenerate(http::Context& ctx);
  // Administrator only: the model names the upstream's models list offers.
  boost::asio::awaitable<void> UpstreamModels(http::Context& ctx);

  // The login sessions, the conversation contexts and the stop signal.
  shared_state::SharedState& shared_;
  const chat::UpstreamSettings& upstream_settings_;  // filled before serving
  std::shared_ptr<store::Mysql> db_;
  std::unique_ptr<chat::UpstreamClient> upstream_;
  // Deadlines of every chat socket; set before serving.
  boost::beast::websocket::stream_base::timeout socket_timeouts_ =
      boost::beast::websocket::stream_base::timeout::suggested(boost::beast::role_type::server);

 private:
  struct SocketAsk;
  // A socket after its hand-over, on its own coroutine.
  boost::asio::awaitable<void> OpenChatSocket(http::UpgradeSocket upgrade, SocketAsk ask);
  boost::asio::awaitable<void> ServeSocket(http::UpgradeSocket upgrade, SocketAsk ask);
};

std::expected<std::unique_ptr<ChatHandler>, std::string> NewChatHandler(
    const types::AppConfig& config, chat::Registry& registry, shared_state::SharedState& shared,
    const chat::UpstreamSettings& upstream_settings, std::shared_ptr<store::Mysql> db);

}  // namespace handler
