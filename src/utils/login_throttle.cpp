#include "utils/login_throttle.hpp"

#include <algorithm>

namespace utils {
namespace {

std::string_view Key(std::string_view text) { return text.substr(0, kMaxThrottleKeyBytes); }

// Enough for the places an administrator signs in from; the oldest is forgotten first.
constexpr size_t kKnownPerName = 16;
constexpr size_t kKnownNames = 64;

}  // namespace

std::string PairKey(std::string_view name, std::string_view group) {
  std::string key(Key(group));
  key += '|';
  key += Key(name);
  return key;
}

LoginThrottle::LoginThrottle(Limits limits)
    : limits_(limits),
      pairs_(limits.window, limits.max_keys),
      groups_(limits.window, limits.max_keys),
      names_(limits.window, limits.max_keys) {}

LoginStanding LoginThrottle::Standing(std::string_view name, std::string_view group,
                                      Clock::time_point now) {
  std::lock_guard lock(mutex_);
  LoginStanding standing;
  standing.refused = pairs_.Count(PairKey(name, group), now) >= limits_.pair_failures;
  standing.group_at_limit = groups_.Count(Key(group), now) >= limits_.group_failures;
  standing.name_under_attack = names_.Count(Key(name), now) > limits_.name_failures;
  return standing;
}

void LoginThrottle::Failed(std::string_view name, std::string_view group, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  pairs_.Add(PairKey(name, group), now);
  groups_.Add(Key(group), now);
  names_.Add(Key(name), now);
}

void LoginThrottle::Succeeded(std::string_view name, std::string_view group) {
  std::lock_guard lock(mutex_);
  pairs_.Erase(PairKey(name, group));
}

void LoginThrottle::Remember(std::string_view name, std::string_view group) {
  std::lock_guard lock(mutex_);
  auto it = known_.find(Key(name));
  if (it == known_.end()) {
    if (known_.size() >= kKnownNames) known_.erase(known_.begin());
    it = known_.emplace(std::string(Key(name)), std::deque<std::string>{}).first;
  }
  auto& groups = it->second;
  std::erase(groups, group);
  groups.emplace_back(group);
  if (groups.size() > kKnownPerName) groups.pop_front();
}

bool LoginThrottle::Known(std::string_view name, std::string_view group) {
  std::lock_guard lock(mutex_);
  auto it = known_.find(Key(name));
  return it != known_.end() &&
         std::find(it->second.begin(), it->second.end(), group) != it->second.end();
}

}  // namespace utils
