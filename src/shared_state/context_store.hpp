#pragma once
// The conversation contexts kept in memory: at most `capacity` chats, the least recently
// used one making room for a new one. Not locked: its owner guards it.
#include <cstddef>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/chat_key.hpp"
#include "types/message.hpp"

namespace shared_state {

class ContextStore {
 public:
  using Context = std::vector<types::Message>;
  // Shared, so that the owner's lock is held for a pointer copy, never a context copy.
  using Shared = std::shared_ptr<const Context>;

  explicit ContextStore(size_t capacity);

  // Counts as a use.
  Shared Find(const types::ChatKey& key);
  // Returns what the store let go (the old context, or an evicted one), for the caller
  // to release after its lock.
  std::vector<Shared> Put(const types::ChatKey& key, Shared context);
  Shared Erase(const types::ChatKey& key);

  size_t size() const { return index_.size(); }
  size_t capacity() const { return capacity_; }

 private:
  using Entries = std::list<std::pair<types::ChatKey, Shared>>;  // most recently used first

  size_t capacity_;
  Entries entries_;
  std::unordered_map<types::ChatKey, Entries::iterator, types::ChatKeyHash> index_;
};

}  // namespace shared_state
