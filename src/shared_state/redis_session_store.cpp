/*
 * Keeps each chat session in Redis as one JSON string that expires by itself. Every operation
 * builds a single command, awaits it on the shared client and turns a failed reply into an error
 * text. Put writes the JSON that Find later decodes, and both form the key with the same helper as
 * Remove. The client is held by reference, so it must outlive the store.
 */
#include <algorithm>

#include "redis/client.hpp"
#include "shared_state/session_store.hpp"
#include "utils/json.hpp"

namespace shared_state {

namespace {

class RedisSessionStore final : public SessionStore {
 public:
  RedisSessionStore(redis::Client& client, std::string prefix)
      : client_(client), prefix_(std::move(prefix)) {}

  boost::asio::awaitable<std::expected<void, std::string>> Put(
      types::ChatSession session, std::chrono::seconds lifetime) override {
    auto text = wire::TryEncode(session);
    if (!text) co_return std::unexpected("session: " + text.error());
    // Value and expiry go in one command, so a session never sits in Redis without an expiry.
    // Redis refuses EX 0, so a lifetime of 0 or less becomes 1 second.
    auto command = redis::Args("SET", key(session.SessionId), std::move(*text), "EX",
                               std::to_string(std::max<int64_t>(lifetime.count(), 1)));
    auto reply = co_await client_.Command(std::move(command));
    if (!reply) co_return std::unexpected(reply.error().message);
    co_return std::expected<void, std::string>{};
  }

  boost::asio::awaitable<std::expected<std::optional<types::ChatSession>, std::string>> Find(
      std::string session_id) override {
    auto command = redis::Args("GET", key(session_id));
    auto reply = co_await client_.Command(std::move(command));
    if (!reply) co_return std::unexpected(reply.error().message);
    auto text = reply->String();
    // GET gives no string for a missing or expired key: that is a successful empty result, not an
    // error.
    if (!text) co_return std::optional<types::ChatSession>{};
    types::ChatSession session;
    // Text that does not decode is reported as an error, so a caller can tell it from an absent
    // session.
    if (auto decoded = wire::Decode(*text, session); !decoded)
      co_return std::unexpected("stored session: " + decoded.error());
    co_return session;
  }

  boost::asio::awaitable<std::expected<void, std::string>> Remove(std::string session_id) override {
    auto command = redis::Args("DEL", key(session_id));
    // The count that DEL answers is not read, so removing an absent id succeeds.
    auto reply = co_await client_.Command(std::move(command));
    if (!reply) co_return std::unexpected(reply.error().message);
    co_return std::expected<void, std::string>{};
  }

 private:
  std::string key(std::string_view id) const { return prefix_ + "session:" + std::string(id); }

  redis::Client& client_;
  std::string prefix_;
};

}  // namespace

std::unique_ptr<SessionStore> NewRedisSessionStore(redis::Client& client, std::string prefix) {
  return std::make_unique<RedisSessionStore>(client, std::move(prefix));
}

}  // namespace shared_state
