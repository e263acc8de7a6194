/*
 * Keeps a recency-ordered list of entries and an index of iterators into it, so lookup, refresh
 * and eviction each take constant time on average. Both structures change together: each key has
 * one list entry and one index entry.
 */
#include "shared_state/context_store.hpp"

#include <algorithm>

namespace shared_state {

// A capacity of 0 becomes 1, so Put always finds an entry at the back when it has to evict.
ContextStore::ContextStore(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

ContextStore::Shared ContextStore::Find(const types::ChatKey& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Splicing relinks the node without invalidating iterators, so the index needs no update.
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->second;
}

std::vector<ContextStore::Shared> ContextStore::Put(const types::ChatKey& key, Shared context) {
  std::vector<Shared> released;
  if (auto it = index_.find(key); it != index_.end()) {
    entries_.splice(entries_.begin(), entries_, it->second);
    released.push_back(std::exchange(it->second->second, std::move(context)));
    return released;
  }
  if (index_.size() >= capacity_) {
    auto& oldest = entries_.back();
    // The index entry goes first, while the key held by the list node still exists.
    index_.erase(oldest.first);
    released.push_back(std::move(oldest.second));
    entries_.pop_back();
  }
  entries_.emplace_front(key, std::move(context));
  index_.emplace(key, entries_.begin());
  return released;
}

ContextStore::Shared ContextStore::Erase(const types::ChatKey& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  Shared context = std::move(it->second->second);
  entries_.erase(it->second);
  index_.erase(it);
  return context;
}

}  // namespace shared_state
