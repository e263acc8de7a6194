#include "utils/window_counts.hpp"

namespace utils {

void WindowCounts::Drop(Entries::iterator it) {
  ranks_.erase(Rank{it->count, it->start, &*it});
  index_.erase(it->key);
  entries_.erase(it);
}

void WindowCounts::Expire(Clock::time_point now) {
  while (!entries_.empty() && now - entries_.front().start >= window_) Drop(entries_.begin());
}

int WindowCounts::Count(std::string_view key, Clock::time_point now) {
  Expire(now);
  auto it = index_.find(key);
  return it == index_.end() ? 0 : it->second->count;
}

int WindowCounts::Add(std::string_view key, Clock::time_point now) {
  Expire(now);
  if (auto it = index_.find(key); it != index_.end()) {
    Entry& entry = *it->second;
    ranks_.erase(Rank{entry.count, entry.start, &entry});
    ++entry.count;
    ranks_.insert(Rank{entry.count, entry.start, &entry});
    return entry.count;
  }
  if (max_keys_ == 0) return 1;
  if (entries_.size() >= max_keys_) Drop(index_.find(std::get<2>(*ranks_.begin())->key)->second);
  // Every new entry starts now (the clock never goes back), so the list stays in start order.
  entries_.push_back(Entry{std::string(key), now, 1});
  auto last = std::prev(entries_.end());
  // The index's key views the entry's own text, which never moves.
  index_.emplace(last->key, last);
  ranks_.insert(Rank{1, now, &*last});
  return 1;
}

void WindowCounts::Remove(std::string_view key) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  Entry& entry = *it->second;
  if (entry.count <= 1) {
    Drop(it->second);
    return;
  }
  ranks_.erase(Rank{entry.count, entry.start, &entry});
  --entry.count;
  ranks_.insert(Rank{entry.count, entry.start, &entry});
}

void WindowCounts::Erase(std::string_view key) {
  if (auto it = index_.find(key); it != index_.end()) Drop(it->second);
}

}  // namespace utils
