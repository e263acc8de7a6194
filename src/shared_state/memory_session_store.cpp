/*
 * Keeps sessions in a hash map under one mutex, keyed by the id that each session carries. No
 * method suspends, so the lock is not held across a suspension.
 */
#include <mutex>
#include <unordered_map>

#include "shared_state/session_store.hpp"
#include "types/guarded_by.hpp"

namespace shared_state {

namespace {

class MemorySessionStore final : public SessionStore {
 public:
  // The lifetime is not used: a session stays until Remove is called for it or the store is
  // destroyed.
  boost::asio::awaitable<std::expected<void, std::string>> Put(types::ChatSession session,
                                                               std::chrono::seconds) override {
    // Copied first, so that the key does not refer into the session being moved from.
    std::string id = session.SessionId;
    std::lock_guard guard(lock_);
    sessions_.insert_or_assign(std::move(id), std::move(session));
    co_return std::expected<void, std::string>{};
  }

  boost::asio::awaitable<std::expected<std::optional<types::ChatSession>, std::string>> Find(
      std::string session_id) override {
    std::optional<types::ChatSession> found;
    {
      std::lock_guard guard(lock_);
      // Copied under the lock, as another call could erase or overwrite the entry right after the
      // unlock.
      if (auto it = sessions_.find(session_id); it != sessions_.end()) found = it->second;
    }
    co_return found;
  }

  boost::asio::awaitable<std::expected<void, std::string>> Remove(std::string session_id) override {
    std::lock_guard guard(lock_);
    // An unknown id erases nothing and still counts as success.
    sessions_.erase(session_id);
    co_return std::expected<void, std::string>{};
  }

 private:
  std::mutex lock_;  // held for one map operation
  std::unordered_map<std::string, types::ChatSession> sessions_ GUARDED_BY(lock_);
};

}  // namespace

std::unique_ptr<SessionStore> NewMemorySessionStore() {
  return std::make_unique<MemorySessionStore>();
}

}  // namespace shared_state
