#pragma once
// "Stop this chat" and "close this session's sockets", as the stop endpoint and logout
// send them and every instance's chat sockets act on them.
#include <cstdint>
#include <functional>
#include <string>

#include "types/chat_key.hpp"

namespace types {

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

  static Signal StopChat(const ChatKey& key) { return {Kind::StopChat, key.user, key.chat, {}}; }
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

}  // namespace types
