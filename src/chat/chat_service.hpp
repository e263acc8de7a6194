#pragma once
// The one owner of the prompt path. A handler hands it a chat socket once the WebSocket
// handshake is done; from there the service checks the login, the chat's owner and its
// role, registers the socket and reads its prompts, each of which it dispatches, relays
// and records (read_loop, send_message, relay, record). It also owns the upstream client
// that every prompt is asked through; the stop and logout signals reach its sockets
// through SignalReceiverFor.
//
//   chat::ChatService chats({registry, contexts, settings, db}, find_session, deadlines);
//   co_await chats.OpenSocket(client, request, close_timeout);  // the socket then reads
//                                                               // by itself
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/find_session.hpp"
#include "chat/upstream/request.hpp"
#include "types/app_config.hpp"
#include "types/chat_session.hpp"
#include "types/providers.hpp"
#include "types/signal.hpp"

class WsClient;

namespace store {
class Mysql;
}

namespace chat {

class ConversationStore;
class Registry;
class UpstreamClient;
struct UpstreamSettings;

// What a socket's opening request asked for.
struct SocketRequest {
  std::string session_id;
  std::string chat_id;
  std::string model;
  int64_t role_id = 0;
  uint64_t cookie_user = 0;  // the user of the login cookie; 0 without one
  std::string remote;        // the peer, for the log
};

class ChatService {
 public:
  struct Parts {
    Registry& chats;
    ConversationStore& contexts;
    const UpstreamSettings& settings;  // filled before serving
    store::Mysql& db;
    std::size_t max_prompt_bytes;  // a larger prompt is refused with a notice
  };

  ChatService(Parts parts, FindSession sessions, Deadlines upstream_deadlines);
  ~ChatService();
  ChatService(const ChatService&) = delete;
  ChatService& operator=(const ChatService&) = delete;

  // A socket whose login, chat or role does not hold is told why (when there is
  // something to tell) and closed within `close_timeout`.
  boost::asio::awaitable<void> OpenSocket(std::shared_ptr<WsClient> client, SocketRequest request,
                                          std::chrono::steady_clock::duration close_timeout);

  // The model names the upstream offers, asked with a pool key.
  boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> UpstreamModels();
  // The model names a provider offers, asked with one of its pool keys.
  boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> ProviderModels(
      types::Provider provider);

 private:
  Parts parts_;
  FindSession sessions_;
  std::unique_ptr<UpstreamClient> upstream_;
};

// The [Upstream] settings as the upstream client keeps them.
Deadlines UpstreamDeadlines(const types::UpstreamConfig& config);

// This instance's part of a stop or a logout, wherever it was sent from: it acts on the
// sockets of `chats`. The shared state takes it before the service exists, since the
// service's contexts live in that state.
types::SignalReceiver SignalReceiverFor(Registry& chats);

}  // namespace chat
