/*
 * Answers the login-attempt interface from one in-process throttle, with no I/O and no suspension
 * of its own. Every call passes straight to the throttle, and the mutating ones then report
 * success, so no error value arises here.
 */
#include "shared_state/login_attempts.hpp"

namespace shared_state {

namespace {

class MemoryLoginAttempts final : public LoginAttempts {
 public:
  explicit MemoryLoginAttempts(Limits limits) : throttle_(limits) {}

  Task<Standing> Check(std::string name, std::string group) override {
    // An awaitable's body starts only when it is awaited, so the time used is that of the await,
    // not of the call that made the task.
    co_return throttle_.Standing(name, group, utils::LoginThrottle::Clock::now());
  }
  Task<void> Failed(std::string name, std::string group) override {
    throttle_.Failed(name, group, utils::LoginThrottle::Clock::now());
    co_return std::expected<void, std::string>{};
  }
  Task<void> Succeeded(std::string name, std::string group) override {
    throttle_.Succeeded(name, group);
    co_return std::expected<void, std::string>{};
  }
  Task<void> Remember(std::string name, std::string group) override {
    throttle_.Remember(name, group);
    co_return std::expected<void, std::string>{};
  }
  Task<bool> Known(std::string name, std::string group) override {
    co_return throttle_.Known(name, group);
  }

 private:
  utils::LoginThrottle throttle_;
};

}  // namespace

std::unique_ptr<LoginAttempts> NewMemoryLoginAttempts(LoginAttempts::Limits limits) {
  return std::make_unique<MemoryLoginAttempts>(limits);
}

}  // namespace shared_state
