#pragma once
// The counts of failed logins per user name and per client address, behind one
// interface: the bounded tables in memory for one instance, Redis counters when several
// instances share them, so that guessing on many instances is counted once.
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
  using Limits = utils::LoginThrottle::Limits;
  virtual ~LoginAttempts() = default;

  // True while the name or the address is refused.
  virtual boost::asio::awaitable<std::expected<bool, std::string>> Locked(std::string name,
                                                                          std::string address) = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> Failed(std::string name,
                                                                          std::string address) = 0;
  // Clears the name's failures, not the address's.
  virtual boost::asio::awaitable<std::expected<void, std::string>> Succeeded(std::string name) = 0;
};

std::unique_ptr<LoginAttempts> NewMemoryLoginAttempts(LoginAttempts::Limits limits = {});
// Keys "<prefix>login:name:<name>" and "<prefix>login:addr:<address>", each a count
// that ends with the window opened by its first failure. `max_keys` plays no part:
// every counter ends by itself.
std::unique_ptr<LoginAttempts> NewRedisLoginAttempts(redis::Client& client, std::string prefix,
                                                     LoginAttempts::Limits limits = {});

}  // namespace shared_state
