/*
 * Two implementations of one interface count registrations per group: one in process memory behind
 * a mutex, one in Redis through server-side scripts. In both, `Admit` tests and counts as one
 * indivisible step, so that two concurrent registrations cannot both take the last place. `Refund`
 * takes one count back and must be given the same group. A `per_window` of 0 or less turns
 * counting off in both methods.
 */
#include "shared_state/registration_limit.hpp"

#include <mutex>

#include "redis/client.hpp"
#include "types/guarded_by.hpp"
#include "utils/window_counts.hpp"

namespace shared_state {
namespace {

// Longer group names are cut to this many bytes, which bounds the key size; groups equal in their
// first 128 bytes share one count. `Admit` and `Refund` must cut alike, or a refund would miss its
// counter.
constexpr size_t kMaxGroupBytes = 128;

class MemoryRegistrationLimit final : public RegistrationLimit {
 public:
  explicit MemoryRegistrationLimit(RegistrationLimits limits)
      : limits_(limits), counts_(limits.window, limits.max_keys) {}

  boost::asio::awaitable<std::expected<bool, std::string>> Admit(std::string group) override {
    if (limits_.per_window <= 0) co_return true;
    // The view points into `group`, which the coroutine frame owns until the call ends.
    const std::string_view key = std::string_view(group).substr(0, kMaxGroupBytes);
    std::lock_guard lock(mutex_);
    const auto now = utils::WindowCounts::Clock::now();
    // Refused attempts are not added. With a limit of 20, the 20th call finds 19 and passes; the
    // 21st finds 20 and is refused.
    if (counts_.Count(key, now) >= limits_.per_window) co_return false;
    counts_.Add(key, now);
    co_return true;
  }

  boost::asio::awaitable<std::expected<void, std::string>> Refund(std::string group) override {
    if (limits_.per_window > 0) {
      std::lock_guard lock(mutex_);
      counts_.Remove(std::string_view(group).substr(0, kMaxGroupBytes));
    }
    co_return std::expected<void, std::string>{};
  }

 private:
  RegistrationLimits limits_;
  std::mutex mutex_;  // held for one call, never across a wait
  utils::WindowCounts counts_ GUARDED_BY(mutex_);
};

// Counts unless the limit is reached; the first count opens the window.
constexpr const char* kAdmit = R"(
local n = tonumber(redis.call('GET', KEYS[1]) or '0')
if n >= tonumber(ARGV[1]) then return 0 end
if redis.call('INCR', KEYS[1]) == 1 then redis.call('PEXPIRE', KEYS[1], ARGV[2]) end
return 1)";

// The test for a positive count matters: DECR on an expired key would create it at -1 with no
// expiry, granting an extra registration. A refund down to 0 leaves the key, and the next
// admission then gets 1 from INCR and starts a new window.
constexpr const char* kRefund = R"(
if tonumber(redis.call('GET', KEYS[1]) or '0') > 0 then redis.call('DECR', KEYS[1]) end
return 0)";

class RedisRegistrationLimit final : public RegistrationLimit {
 public:
  RedisRegistrationLimit(redis::Client& client, std::string prefix, RegistrationLimits limits)
      : client_(client), prefix_(std::move(prefix)), limits_(limits) {}

  boost::asio::awaitable<std::expected<bool, std::string>> Admit(std::string group) override {
    if (limits_.per_window <= 0) co_return true;
    const auto window =
        std::chrono::duration_cast<std::chrono::milliseconds>(limits_.window).count();
    // PEXPIRE with 0 would delete the counter at once and so lift the limit, hence at least 1 ms,
    // even for a window that truncates to 0.
    auto command = redis::Args(
        "EVAL", kAdmit, "1", prefix_ + "register:" + group.substr(0, kMaxGroupBytes),
        std::to_string(limits_.per_window), std::to_string(std::max<int64_t>(window, 1)));
    auto reply = co_await client_.Command(std::move(command));
    // A failed command is an error, neither admission nor refusal; the caller decides what
    // follows.
    if (!reply) co_return std::unexpected(reply.error().message);
    co_return reply->integer == 1;
  }

  boost::asio::awaitable<std::expected<void, std::string>> Refund(std::string group) override {
    if (limits_.per_window <= 0) co_return std::expected<void, std::string>{};
    auto command =
        redis::Args("EVAL", kRefund, "1", prefix_ + "register:" + group.substr(0, kMaxGroupBytes));
    auto reply = co_await client_.Command(std::move(command));
    if (!reply) co_return std::unexpected(reply.error().message);
    co_return std::expected<void, std::string>{};
  }

 private:
  redis::Client& client_;
  std::string prefix_;
  RegistrationLimits limits_;
};

}  // namespace

std::unique_ptr<RegistrationLimit> NewMemoryRegistrationLimit(RegistrationLimits limits) {
  return std::make_unique<MemoryRegistrationLimit>(limits);
}

std::unique_ptr<RegistrationLimit> NewRedisRegistrationLimit(redis::Client& client,
                                                             std::string prefix,
                                                             RegistrationLimits limits) {
  return std::make_unique<RedisRegistrationLimit>(client, std::move(prefix), limits);
}

}  // namespace shared_state
