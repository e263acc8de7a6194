#pragma once
// Counts failed logins per user name and per client address. After `max_failures`
// failures within one window, counted from the first of them, the name or address is
// refused until that window ends. Each table keeps at most `max_keys` entries,
// dropping the oldest windows first, so a flood of names costs bounded memory.
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "types/guarded_by.hpp"

namespace utils {

// The failure envelope's message while a name or address is refused.
inline constexpr std::string_view kTooManyLoginAttempts = "登录尝试过多，请稍后再试";

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    int max_failures = 10;
    Clock::duration window = std::chrono::minutes(15);
    size_t max_keys = 10000;
  };

  LoginThrottle() : LoginThrottle(Limits{}) {}
  explicit LoginThrottle(Limits limits) : limits_(limits) {}

  bool Locked(std::string_view name, std::string_view address, Clock::time_point now);
  void Failed(std::string_view name, std::string_view address, Clock::time_point now);
  // A success clears the name's failures, not the address's: one's own account must
  // not reset the count of guesses at others.
  void Succeeded(std::string_view name);

 private:
  struct Window {
    std::string key;
    Clock::time_point start;
    int failures = 0;
  };
  // Windows in order of their start, oldest first, with an index by key.
  class Table {
   public:
    bool Locked(std::string_view key, Clock::time_point now, const Limits& limits);
    void Failed(std::string_view key, Clock::time_point now, const Limits& limits);
    void Erase(std::string_view key);

   private:
    void Expire(Clock::time_point now, const Limits& limits);
    std::list<Window> windows_;
    std::unordered_map<std::string_view, std::list<Window>::iterator> index_;
  };

  Limits limits_;
  std::mutex mutex_;  // held for one table operation, never across a wait
  Table names_ GUARDED_BY(mutex_);
  Table addresses_ GUARDED_BY(mutex_);
};

}  // namespace utils
