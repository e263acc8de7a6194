/*
 * Each public call takes the one mutex and passes the caller's `now` and the shared limits to a
 * name table and an address table, which do no locking of their own. A table keeps its windows in
 * a list and finds them through an index of list positions, so adding or removing a window must
 * change both. No timer runs: expired windows leave when a later Locked or Failed call reaches the
 * table.
 */
#include "utils/login_throttle.hpp"

namespace utils {
namespace {

// Longer names share a counter with others of the same beginning, which only makes
// the limit stricter for them.
constexpr size_t kMaxKeyBytes = 128;

std::string_view Key(std::string_view text) { return text.substr(0, kMaxKeyBytes); }

}  // namespace

void LoginThrottle::Table::Expire(Clock::time_point now, const Limits& limits) {
  // The front is the oldest start as long as callers pass a `now` that does not go backwards, so
  // the loop can stop at the first live window. With a 15 minute window, a start at 10:00 is
  // dropped once `now` reaches 10:15.
  while (!windows_.empty() && now - windows_.front().start >= limits.window) {
    // The index entry must go first, because its key is a view into the node that pop_front frees.
    index_.erase(windows_.front().key);
    windows_.pop_front();
  }
}

bool LoginThrottle::Table::Locked(std::string_view key, Clock::time_point now,
                                  const Limits& limits) {
  Expire(now, limits);
  auto it = index_.find(Key(key));
  return it != index_.end() && it->second->failures >= limits.max_failures;
}

void LoginThrottle::Table::Failed(std::string_view key, Clock::time_point now,
                                  const Limits& limits) {
  Expire(now, limits);
  key = Key(key);
  if (auto it = index_.find(key); it != index_.end()) {
    // The start stays as it was, so further failures do not lengthen the window.
    ++it->second->failures;
    return;
  }
  if (windows_.size() >= limits.max_keys) {
    index_.erase(windows_.front().key);
    windows_.pop_front();
  }
  windows_.push_back(Window{std::string(key), now, 1});
  auto last = std::prev(windows_.end());
  // The index's key views the list element's own text, which never moves.
  index_.emplace(last->key, last);
}

void LoginThrottle::Table::Erase(std::string_view key) {
  auto it = index_.find(Key(key));
  if (it == index_.end()) return;
  auto window = it->second;
  index_.erase(it);
  windows_.erase(window);
}

bool LoginThrottle::Locked(std::string_view name, std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  bool name_locked = names_.Locked(name, now, limits_);
  // Asked even when the name is already locked, so that both tables shed their expired windows.
  bool address_locked = addresses_.Locked(address, now, limits_);
  return name_locked || address_locked;
}

void LoginThrottle::Failed(std::string_view name, std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  names_.Failed(name, now, limits_);
  addresses_.Failed(address, now, limits_);
}

void LoginThrottle::Succeeded(std::string_view name) {
  std::lock_guard lock(mutex_);
  names_.Erase(name);
}

}  // namespace utils
