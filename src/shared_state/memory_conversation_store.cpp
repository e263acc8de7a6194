/*
 * Keeps conversation contexts in process memory, one mutex guarding a bounded store of shared,
 * immutable contexts. Each operation takes the lock briefly for the lookup or the swap, and copies
 * or builds contexts outside it. No coroutine here suspends while holding the lock.
 */
#include <mutex>

#include "shared_state/context_store.hpp"
#include "shared_state/conversation_store.hpp"
#include "types/guarded_by.hpp"

namespace shared_state {

namespace {

// The lock is held for a pointer copy or a store operation, never a context copy;
// what the store lets go is released after the lock.
class MemoryConversationStore final : public chat::ConversationStore {
 public:
  explicit MemoryConversationStore(size_t capacity) : contexts_(capacity) {}

  boost::asio::awaitable<std::expected<std::optional<Context>, std::string>> Find(
      types::ChatKey chat) override {
    ContextStore::Shared found;
    {
      std::lock_guard guard(lock_);
      found = contexts_.Find(chat);
    }
    if (!found) co_return std::optional<Context>{};
    // The copy is made without the lock; the shared pointer keeps the context alive even if
    // another call evicts or replaces it meanwhile.
    co_return std::optional<Context>(*found);
  }

  boost::asio::awaitable<std::expected<void, std::string>> Store(types::ChatKey chat,
                                                                 Context context) override {
    auto shared = std::make_shared<const Context>(std::move(context));
    // Declared outside the locked block, so a replaced or evicted context is destroyed only after
    // the guard has gone.
    std::vector<ContextStore::Shared> released;
    {
      std::lock_guard guard(lock_);
      released = contexts_.Put(chat, std::move(shared));
    }
    co_return std::expected<void, std::string>{};
  }

  // Works in two locked steps with the copying between them: take the current pointer, build the
  // shortened context, then swap it in if the pointer is still the same. False means nothing was
  // changed.
  boost::asio::awaitable<std::expected<bool, std::string>> Cut(types::ChatKey chat,
                                                               size_t keep) override {
    ContextStore::Shared stored;
    {
      std::lock_guard guard(lock_);
      stored = contexts_.Find(chat);
    }
    if (!stored || stored->size() <= keep) co_return false;
    // Keeps the newest messages: with 10 stored and keep 4, the copy starts at index 6. The size
    // check above keeps this start inside the vector.
    auto cut = std::make_shared<const Context>(stored->end() - static_cast<ptrdiff_t>(keep),
                                               stored->end());
    std::vector<ContextStore::Shared> released;
    {
      std::lock_guard guard(lock_);
      // Stored again only if no answer replaced the context meanwhile.
      if (contexts_.Find(chat) != stored) co_return false;
      released = contexts_.Put(chat, std::move(cut));
    }
    co_return true;
  }

  boost::asio::awaitable<std::expected<void, std::string>> Drop(types::ChatKey chat) override {
    ContextStore::Shared dropped;
    {
      std::lock_guard guard(lock_);
      dropped = contexts_.Erase(chat);
    }
    co_return std::expected<void, std::string>{};
  }

 private:
  std::mutex lock_;
  ContextStore contexts_ GUARDED_BY(lock_);
};

}  // namespace

std::unique_ptr<chat::ConversationStore> NewMemoryConversationStore(size_t capacity) {
  return std::make_unique<MemoryConversationStore>(capacity);
}

}  // namespace shared_state
