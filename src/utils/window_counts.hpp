#pragma once
// Counts by key, each in a window of its own that opens with the key's first count and
// ends `window` later. At most `max_keys` keys are kept; when full, the key with the
// smallest count goes first (the oldest of those), so a flood of fresh keys evicts only
// its own kind and never a count near a limit. Not locked: the owner's lock guards it.
#include <chrono>
#include <cstddef>
#include <list>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace utils {

class WindowCounts {
 public:
  using Clock = std::chrono::steady_clock;

  WindowCounts(Clock::duration window, size_t max_keys) : window_(window), max_keys_(max_keys) {}
  WindowCounts(const WindowCounts&) = delete;
  WindowCounts& operator=(const WindowCounts&) = delete;

  int Count(std::string_view key, Clock::time_point now);
  // One more for `key`; returns its count.
  int Add(std::string_view key, Clock::time_point now);
  // One less for `key` (its window stays); nothing when it has none.
  void Remove(std::string_view key);
  void Erase(std::string_view key);
  size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string key;
    Clock::time_point start;
    int count = 0;
  };
  using Entries = std::list<Entry>;
  // (count, start, entry): the first is the one to evict.
  using Rank = std::tuple<int, Clock::time_point, const Entry*>;
  void Expire(Clock::time_point now);
  void Drop(Entries::iterator it);

  Clock::duration window_;
  size_t max_keys_;
  Entries entries_;  // by start, oldest first
  std::unordered_map<std::string_view, Entries::iterator> index_;
  std::set<Rank> ranks_;
};

}  // namespace utils
