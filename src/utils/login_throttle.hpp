#pragma once
// Counts failed logins so that they lock out the guesser, not the account's owner:
//  - per (name, client address group): refused after `pair_failures` in one window;
//  - per client address group, across names: past `group_failures` the group may try
//    only names it signed in as before, so that a guesser behind a shared address does
//    not lock out the others behind it;
//  - per name, across addresses: past `name_failures` the name is under attack, and only
//    addresses that signed in as it before may try it (the caller knows which those are).
// A window opens with a key's first failure and ends `window` later. Each table keeps at
// most `max_keys` entries; when full, the one with the fewest failures goes first, so a
// flood of fresh keys never frees a counter near its limit.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "types/guarded_by.hpp"
#include "types/texts.hpp"
#include "utils/window_counts.hpp"

namespace utils {

// The failure envelope's message while a name or address is refused.
using types::text::kTooManyLoginAttempts;

// Longer names share a counter with others of the same beginning, which only makes the
// limits stricter for them.
inline constexpr size_t kMaxThrottleKeyBytes = 128;

struct LoginLimits {
  using Duration = std::chrono::steady_clock::duration;
  int pair_failures = 5;
  int group_failures = 30;
  int name_failures = 50;
  Duration window = std::chrono::minutes(15);
  size_t max_keys = 10000;
};

// What the counters say about one attempt before its password is checked.
struct LoginStanding {
  bool refused = false;            // the pair is at its limit
  bool group_at_limit = false;     // the address group is: only names it is known for
  bool name_under_attack = false;  // only addresses known for the name may try it
  bool operator==(const LoginStanding&) const = default;
};

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Limits = LoginLimits;

  LoginThrottle() : LoginThrottle(Limits{}) {}
  explicit LoginThrottle(Limits limits);

  LoginStanding Standing(std::string_view name, std::string_view group, Clock::time_point now);
  void Failed(std::string_view name, std::string_view group, Clock::time_point now);
  // Clears the pair only: one's own success must not reset the count of guesses at the
  // name from elsewhere, nor the address's guesses at other names.
  void Succeeded(std::string_view name, std::string_view group);

  // Address groups a name signed in from, for sign-ins that keep no log of their own:
  // the newest few per name.
  void Remember(std::string_view name, std::string_view group);
  bool Known(std::string_view name, std::string_view group);

 private:
  Limits limits_;
  std::mutex mutex_;  // held for one call, never across a wait
  WindowCounts pairs_ GUARDED_BY(mutex_);
  WindowCounts groups_ GUARDED_BY(mutex_);
  WindowCounts names_ GUARDED_BY(mutex_);
  std::map<std::string, std::deque<std::string>, std::less<>> known_ GUARDED_BY(mutex_);
};

// The counter key of a name tried from a group; the group text never holds '|'.
std::string PairKey(std::string_view name, std::string_view group);

}  // namespace utils
