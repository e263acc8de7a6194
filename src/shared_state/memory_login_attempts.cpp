/*
 * Answers from one throttle in process memory, adding the current time to the calls that need it.
 * The calls complete without suspending and return no error of their own.
 */
#include "shared_state/login_attempts.hpp"

namespace shared_state {

namespace {

class MemoryLoginAttempts final : public LoginAttempts {
 public:
  explicit MemoryLoginAttempts(Limits limits) : throttle_(limits) {}

  boost::asio::awaitable<std::expected<bool, std::string>> Locked(std::string name,
                                                                  std::string address) override {
    // The time is read when the coroutine runs, not when it is created, so a delayed await is
    // judged by the later moment.
    co_return throttle_.Locked(name, address, utils::LoginThrottle::Clock::now());
  }

  boost::asio::awaitable<std::expected<void, std::string>> Failed(std::string name,
                                                                  std::string address) override {
    throttle_.Failed(name, address, utils::LoginThrottle::Clock::now());
    co_return std::expected<void, std::string>{};
  }

  boost::asio::awaitable<std::expected<void, std::string>> Succeeded(std::string name) override {
    throttle_.Succeeded(name);
    co_return std::expected<void, std::string>{};
  }

 private:
  // Held by value, so the counts begin with this object and end with it.
  utils::LoginThrottle throttle_;
};

}  // namespace

std::unique_ptr<LoginAttempts> NewMemoryLoginAttempts(LoginAttempts::Limits limits) {
  return std::make_unique<MemoryLoginAttempts>(limits);
}

}  // namespace shared_state
