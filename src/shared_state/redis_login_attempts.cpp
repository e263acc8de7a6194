/*
 * Counts failed logins in Redis, so that all instances using the same prefix see the same numbers.
 * A failure raises three counters in one script, for the pair, the group and the name; a check
 * reads the same three in one command and compares them with the limits. The groups a name has
 * signed in from are kept apart from these, in a set with its own, longer expiry.
 */
#include <charconv>
#include <chrono>

#include "redis/client.hpp"
#include "shared_state/login_attempts.hpp"

namespace shared_state {

namespace {

// Each key counts one more failure; the first failure opens its window.
constexpr const char* kCountFailure = R"(
for _, key in ipairs(KEYS) do
  if redis.call('INCR', key) == 1 then redis.call('PEXPIRE', key, ARGV[1]) end
end
return 0)";

constexpr std::chrono::hours kKnownFor{24 * 90};

class RedisLoginAttempts final : public LoginAttempts {
 public:
  RedisLoginAttempts(redis::Client& client, std::string prefix, Limits limits)
      : client_(client), prefix_(std::move(prefix)), limits_(limits) {}

  Task<Standing> Check(std::string name, std::string group) override {
    auto command = redis::Args("MGET", PairKey(name, group), GroupKey(group), NameKey(name));
    auto reply = co_await client_.Command(std::move(command));
    if (!reply) co_return std::unexpected(reply.error().message);
    const auto& counts = reply->elements;
    // MGET answers in the order of its keys, with nil for a missing one, so index 0 is the pair, 1
    // the group and 2 the name. Nil or absent elements count as 0.
    auto count = [&](size_t i) { return i < counts.size() ? Number(counts[i]) : 0; };
    Standing standing;
    standing.refused = count(0) >= limits_.pair_failures;
    standing.group_at_limit = count(1) >= limits_.group_failures;
    // The name's count must exceed its limit, while the other two only have to reach theirs: at a
    // limit of 5, the fifth failure sets those, the sixth this one.
    standing.name_under_attack = count(2) > limits_.name_failures;
    co_return standing;
  }

  Task<void> Failed(std::string name, std::string group) override {
    const auto window =
        std::chrono::duration_cast<std::chrono::milliseconds>(limits_.window).count();
    // The "3" makes the next three words the script's keys and the last its argument. The window
    // is at least 1 ms, since PEXPIRE with 0 would delete the counter just created.
    auto command = redis::Args("EVAL", kCountFailure, "3", PairKey(name, group), GroupKey(group),
                               NameKey(name), std::to_string(std::max<int64_t>(window, 1)));
    co_return co_await Done(std::move(command));
  }

  Task<void> Succeeded(std::string name, std::string group) override {
    auto command = redis::Args("DEL", PairKey(name, group));
    co_return co_await Done(std::move(command));
  }

  Task<void> Remember(std::string name, std::string group) override {
    const std::string key = KnownKey(name);
    auto add = redis::Args("SADD", key, group);
    // The set must exist before EXPIRE, which does nothing to a missing key. Each sign-in restarts
    // the 90 days (7776000 seconds) for the whole set, older groups included.
    if (auto added = co_await Done(std::move(add)); !added) co_return added;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kKnownFor).count();
    auto expire = redis::Args("EXPIRE", key, std::to_string(seconds));
    co_return co_await Done(std::move(expire));
  }

  Task<bool> Known(std::string name, std::string group) override {
    auto command = redis::Args("SISMEMBER", KnownKey(name), group);
    auto reply = co_await client_.Command(std::move(command));
    if (!reply) co_return std::unexpected(reply.error().message);
    // SISMEMBER also answers 0 when the set is missing or has expired.
    co_return reply->integer == 1;
  }

 private:
  // Runs a command whose reply doesn't matter, only whether it failed. The words are taken by
  // value so that they live in the coroutine's own frame.
  Task<void> Done(std::vector<std::string> command) {
    auto reply = co_await client_.Command(std::move(command));
    if (!reply) co_return std::unexpected(reply.error().message);
    co_return std::expected<void, std::string>{};
  }
  static std::string Name(std::string_view name) {
    // Bounds the key's length; names that agree in their first kMaxThrottleKeyBytes bytes share
    // one key.
    return std::string(name.substr(0, utils::kMaxThrottleKeyBytes));
  }
  std::string PairKey(std::string_view name, std::string_view group) const {
    return prefix_ + "login:pair:" + utils::PairKey(name, group);
  }
  std::string GroupKey(std::string_view group) const {
    return prefix_ + "login:addr:" + Name(group);
  }
  std::string NameKey(std::string_view name) const { return prefix_ + "login:name:" + Name(name); }
  std::string KnownKey(std::string_view name) const {
    return prefix_ + "login:known:" + Name(name);
  }
  // Counters arrive as decimal text, "12" becoming 12. Nil, text with no leading number and values
  // beyond 64 bits give 0.
  static int64_t Number(const redis::Reply& reply) {
    auto text = reply.String();
    if (!text) return 0;
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    return ec == std::errc() ? n : 0;
  }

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
