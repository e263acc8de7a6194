#pragma once
// Every "/api/chat/" endpoint: the chat socket, the chat list and history, token
// counting and the stop of a running answer.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/stream_base.hpp>
#include <cstdint>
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
class ChatService;
struct SocketRequest;
}  // namespace chat
namespace shared_state {
struct SharedState;
}

namespace handler {

class ChatHandler : public BaseHandler {
 public:
  ChatHandler(const types::AppConfig& config, chat::Registry& registry,
              shared_state::SharedState& shared, chat::ChatService& service,
              std::shared_ptr<store::Mysql> db);

  // The chat socket (every method; only a GET can upgrade).
  boost::asio::awaitable<void> ChatHandle(http::Context& ctx);
  // Chat list, title, model and instructions, and removal.
  boost::asio::awaitable<void> List(http::Context& ctx);
  boost::asio::awaitable<void> Update(http::Context& ctx);
  boost::asio::awaitable<void> Remove(http::Context& ctx);
  // Stored messages of a chat, and removal of all of a user's chats.
  boost::asio::awaitable<void> History(http::Context& ctx);
  boost::asio::awaitable<void> Clear(http::Context& ctx);
  // Token count of a text for a model.
  boost::asio::awaitable<void> Tokens(http::Context& ctx);
  // The same for a POST body {"text", "model"}.
  boost::asio::awaitable<void> TokensOfBody(http::Context& ctx);
  // What the chat socket accepts: {"max_prompt_bytes"}.
  boost::asio::awaitable<void> Limits(http::Context& ctx);
  // Fires the cancellation of the chat's running prompt.
  boost::asio::awaitable<void> StopGenerate(http::Context& ctx);
  // Removes a chat's history from one row on and answers the rows left.
  boost::asio::awaitable<void> Truncate(http::Context& ctx);
  // A page of the user's chat titles and history rows holding a text.
  boost::asio::awaitable<void> Search(http::Context& ctx);
  // One chat (Markdown or JSON) or all of the user's chats (JSON) as a download.
  boost::asio::awaitable<void> Export(http::Context& ctx);
  // New chats from an exported JSON document, all or none.
  boost::asio::awaitable<void> Import(http::Context& ctx);
  static constexpr std::uint64_t kLargestImport = 8 << 20;  // bytes of the document
  // Administrator only: the model names the upstream's models list offers.
  boost::asio::awaitable<void> UpstreamModels(http::Context& ctx);

  // The conversation contexts and the stop signal.
  shared_state::SharedState& shared_;
  // The prompt path from the socket's handshake on.
  chat::ChatService& service_;
  std::shared_ptr<store::Mysql> db_;
  // Deadlines of every chat socket; set before serving.
  boost::beast::websocket::stream_base::timeout socket_timeouts_ =
      boost::beast::websocket::stream_base::timeout::suggested(boost::beast::role_type::server);

 private:
  // A socket after its hand-over, on its own coroutine.
  boost::asio::awaitable<void> OpenChatSocket(http::UpgradeSocket upgrade, chat::SocketRequest ask);
  boost::asio::awaitable<void> ServeSocket(http::UpgradeSocket upgrade, chat::SocketRequest ask);
};

std::unique_ptr<ChatHandler> NewChatHandler(const types::AppConfig& config,
                                            chat::Registry& registry,
                                            shared_state::SharedState& shared,
                                            chat::ChatService& service,
                                            std::shared_ptr<store::Mysql> db);

}  // namespace handler
