#pragma once
// The counts of failed logins (see utils::LoginThrottle for the rules) behind one
// interface: the bounded tables in memory for one instance, Redis counters when several
// instances share them, so that guessing on many instances is counted once. Names are the
// accounts' own keys; addresses are client address groups (utils ClientAddressGroup).
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "utils/login_throttle.hpp"

namespace redis {
class Client;
}

namespace shared_state {

class LoginAttempts {
 public:
  using Limits = utils::LoginLimits;
  using Standing = utils::LoginStanding;
  template <class T>
  using Task = boost::asio::awaitable<std::expected<T, std::string>>;
  virtual ~LoginAttempts() = default;

  virtual Task<Standing> Check(std::string name, std::string group) = 0;
  virtual Task<void> Failed(std::string name, std::string group) = 0;
  // Clears the pair's failures only.
  virtual Task<void> Succeeded(std::string name, std::string group) = 0;
  // The groups a name signed in from, for a sign-in that keeps no login log of its own.
  virtual Task<void> Remember(std::string name, std::string group) = 0;
  virtual Task<bool> Known(std::string name, std::string group) = 0;
};

std::unique_ptr<LoginAttempts> NewMemoryLoginAttempts(LoginAttempts::Limits limits = {});
// Keys "<prefix>login:pair:<group>|<name>", "<prefix>login:addr:<group>" and
// "<prefix>login:name:<name>", each a count that ends with the window opened by its first
// failure; "<prefix>login:known:<name>", a set of groups kept 90 days after the last
// sign-in. `max_keys` plays no part: every key ends by itself.
std::unique_ptr<LoginAttempts> NewRedisLoginAttempts(redis::Client& client, std::string prefix,
                                                     LoginAttempts::Limits limits = {});

}  // namespace shared_state
