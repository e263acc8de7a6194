/*
 * Counts failed logins in Redis, with one counter for the name and one for the address, so that
 * instances with the same server and prefix add to the same numbers. Failed raises both counters,
 * Locked compares both with the limit, and Succeeded deletes the one of the name. Windows end
 * through key expiry, with no timer or count kept here.
 */
#include <charconv>
#include <chrono>

#include "redis/client.hpp"
#include "shared_state/login_attempts.hpp"

namespace shared_state {

namespace {

// As in memory: longer names share a counter with others of the same beginning.
constexpr size_t kMaxKeyBytes = 128;

// Each key counts one more failure; the first failure opens its window.
constexpr const char* kCountFailure = R"(
for _, key in ipairs(KEYS) do
  if redis.call('INCR', key) == 1 then redis.call('PEXPIRE', key, ARGV[1]) end
end
return 0)";

class RedisLoginAttempts final : public LoginAttempts {
 public:
  RedisLoginAttempts(redis::Client& client, std::string prefix, Limits limits)
      : client_(client), prefix_(std::move(prefix)), limits_(limits) {}

  boost::asio::awaitable<std::expected<bool, std::string>> Locked(std::string name,
                                                                  std::string address) override {
    auto command = redis::Args("MGET", NameKey(name), AddressKey(address));
    auto reply = co_await client_.Command(std::move(command));
    if (!reply) co_return std::unexpected(reply.error().message);
    // MGET answers nil for a missing counter, which has no text and is passed over. One counter at
    // the limit is enough to refuse.
    for (const auto& count : reply->elements)
      if (auto text = count.String(); text && AtLimit(*text)) co_return true;
    co_return false;
  }

  boost::asio::awaitable<std::expected<void, std::string>> Failed(std::string name,
                                                                  std::string address) override {
    // PEXPIRE takes whole milliseconds, and 0 would delete the key at once, so a shorter window is
    // raised to 1 below.
    const auto window =
        std::chrono::duration_cast<std::chrono::milliseconds>(limits_.window).count();
    // One script for INCR and PEXPIRE, so a connection lost between two commands cannot leave a
    // counter without an expiry. Later failures do not extend the window: with 60 seconds,
    // failures at 0 and 50 seconds both vanish at 60.
    auto command = redis::Args("EVAL", kCountFailure, "2", NameKey(name), AddressKey(address),
                               std::to_string(std::max<int64_t>(window, 1)));
    auto reply = co_await client_.Command(std::move(command));
    if (!reply) co_return std::unexpected(reply.error().message);
    co_return std::expected<void, std::string>{};
  }

  boost::asio::awaitable<std::expected<void, std::string>> Succeeded(std::string name) override {
    auto command = redis::Args("DEL", NameKey(name));
    auto reply = co_await client_.Command(std::move(command));
    if (!reply) co_return std::unexpected(reply.error().message);
    co_return std::expected<void, std::string>{};
  }

 private:
  std::string NameKey(std::string_view name) const {
    // Counting, reading and clearing all build the key here, so a long name is cut at the same
    // byte each time and finds the same counter.
    return prefix_ + "login:name:" + std::string(name.substr(0, kMaxKeyBytes));
  }
  std::string AddressKey(std::string_view address) const {
    return prefix_ + "login:addr:" + std::string(address.substr(0, kMaxKeyBytes));
  }
  bool AtLimit(const std::string& text) const {
    int64_t failures = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), failures);
    // With a limit of 5, "4" is still allowed and "5" is refused.
    return ec == std::errc() && failures >= limits_.max_failures;
  }

  // Not owned: the client must outlive this object and its unfinished calls.
  redis::Client& client_;
  std::string prefix_;
  Limits limits_;
};

}  // namespace

std::unique_ptr<LoginAttempts> NewRedisLoginAttempts(redis::Client& client, std::string prefix,
                                                     LoginAttempts::Limits limits) {
  return std::make_unique<RedisLoginAttempts>(client, std::move(prefix), limits);
}

}  // namespace shared_state
