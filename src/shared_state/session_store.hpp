#pragma once
// The login sessions of the chat front end (session id -> ChatSession), behind one
// interface: in memory for one instance, in Redis when several instances share them.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "chat/find_session.hpp"
#include "types/app_config.hpp"
#include "types/chat_session.hpp"

namespace redis {
class Client;
}

namespace shared_state {

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // Keeps the session under its SessionId, replacing any before it, for `lifetime`.
  virtual boost::asio::awaitable<std::expected<void, std::string>> Put(
      types::ChatSession session, std::chrono::seconds lifetime) = 0;
  virtual boost::asio::awaitable<std::expected<std::optional<types::ChatSession>, std::string>>
  Find(std::string session_id) = 0;
  // Nothing happens for an id without a session.
  virtual boost::asio::awaitable<std::expected<void, std::string>> Remove(
      std::string session_id) = 0;
};

// The chat service's view of the store: the session under an id.
chat::FindSession SessionFinder(SessionStore& sessions);

// How long a session may serve: as long as the cookie that carries the login can.
std::chrono::seconds SessionLifetime(const types::Session& cookie);

// As one instance always kept them: until logout or the end of the process, whatever
// the lifetime.
std::unique_ptr<SessionStore> NewMemorySessionStore();
// Key "<prefix>session:<id>", the session's JSON, expiring after the lifetime.
std::unique_ptr<SessionStore> NewRedisSessionStore(redis::Client& client, std::string prefix);

}  // namespace shared_state
