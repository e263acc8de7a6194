#pragma once
// "Stop this chat" and "close this session's sockets": sent by the stop endpoint and by
// logout, acted on by whichever instance holds the chat's socket. One instance acts on
// its own; shared mode also carries the signal to every other instance through Redis.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "types/chat_key.hpp"

namespace shared_state {

struct Signal {
  enum class Kind {
    StopChat,            // the prompts of one user's chat
    StopEveryUsersChat,  // the administrator's stop: the chat id of any user
    CloseSession,        // the sockets opened under one login session
  };
  Kind kind = Kind::StopChat;
  uint64_t user = 0;
  std::string chat;
  std::string session;

  static Signal StopChat(const types::ChatKey& key) {
    return {Kind::StopChat, key.user, key.chat, {}};
  }
  static Signal StopEveryUsersChat(std::string chat_id) {
    return {Kind::StopEveryUsersChat, 0, std::move(chat_id), {}};
  }
  static Signal CloseSession(std::string session_id) {
    return {Kind::CloseSession, 0, {}, std::move(session_id)};
  }
  bool operator==(const Signal&) const = default;
};

// Acts on one instance's own chats and sockets; it must not block.
using SignalReceiver = std::function<void(const Signal&)>;

class Signals {
 public:
  virtual ~Signals() = default;
  // The receiver of this instance acts at once, whatever becomes of the others; an error
  // means that the other instances may not have heard.
  virtual boost::asio::awaitable<std::expected<void, std::string>> Send(Signal signal) = 0;
};

std::unique_ptr<Signals> NewLocalSignals(SignalReceiver receiver);

}  // namespace shared_state
