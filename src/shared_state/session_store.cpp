/*
 * Adapts a session store to the chat service's lookup function and turns the cookie's age into a
 * session lifetime.
 */
#include "shared_state/session_store.hpp"

#include <algorithm>

#include "types/session_lifetime.hpp"

namespace shared_state {

// The returned function keeps a reference, so `sessions` must outlive it.
chat::FindSession SessionFinder(SessionStore& sessions) {
  return [&sessions](std::string session_id) { return sessions.Find(std::move(session_id)); };
}

// A `MaxAge` of 0 or less gets the longest lifetime; larger values are capped at it.
std::chrono::seconds SessionLifetime(const types::Session& cookie) {
  const int64_t longest = types::kLongestSessionSeconds;
  return std::chrono::seconds(cookie.MaxAge > 0 ? std::min(cookie.MaxAge, longest) : longest);
}

}  // namespace shared_state
