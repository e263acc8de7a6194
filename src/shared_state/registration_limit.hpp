#pragma once
// New accounts per client address group and hour, so that one client cannot fill the
// user table or keep the password hashing busy for everyone: in memory for one instance,
// in Redis (one counter per group that ends with its hour) when instances share state.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace redis {
class Client;
}

namespace shared_state {

class RegistrationLimit {
 public:
  virtual ~RegistrationLimit() = default;
  // Counts one registration of `group`; false (and nothing counted) once the group has
  // had its number within the hour.
  virtual boost::asio::awaitable<std::expected<bool, std::string>> Admit(std::string group) = 0;
  // Gives back one admitted registration that did not happen (the hashing was busy).
  virtual boost::asio::awaitable<std::expected<void, std::string>> Refund(std::string group) = 0;
};

struct RegistrationLimits {
  int64_t per_window = 20;  // 0: no limit
  std::chrono::steady_clock::duration window = std::chrono::hours(1);
  size_t max_keys = 10000;
};

std::unique_ptr<RegistrationLimit> NewMemoryRegistrationLimit(RegistrationLimits limits);
// Key "<prefix>register:<group>".
std::unique_ptr<RegistrationLimit> NewRedisRegistrationLimit(redis::Client& client,
                                                             std::string prefix,
                                                             RegistrationLimits limits);

}  // namespace shared_state
