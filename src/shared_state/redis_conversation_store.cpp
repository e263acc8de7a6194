/*
 * Keeps each conversation context as one JSON string in Redis, under a key built from the prefix,
 * the user and the chat. Reading and writing both restart the key's idle period, so an unused
 * context expires by itself. Shortening a context is a read followed by a conditional write, so
 * that it can't overwrite an answer stored in between. Failures of Redis and of the JSON coding
 * come back as error strings.
 */
#include "redis/client.hpp"
#include "shared_state/conversation_store.hpp"
#include "utils/json.hpp"

namespace shared_state {

namespace {

// Replaces the value only while it is still the one read before the cut.
constexpr const char* kReplaceIfUnchanged = R"(
if redis.call('GET', KEYS[1]) == ARGV[1] then
  redis.call('SET', KEYS[1], ARGV[2], 'EX', ARGV[3])
  return 1
end
return 0)";

class RedisConversationStore final : public chat::ConversationStore {
 public:
  // The client is borrowed and must outlive this store. The idle time is at least one second,
  // because Redis refuses an expiry of 0.
  RedisConversationStore(redis::Client& client, std::string prefix, std::chrono::seconds idle)
      : client_(client),
        prefix_(std::move(prefix)),
        idle_(std::to_string(std::max<int64_t>(idle.count(), 1))) {}

  boost::asio::awaitable<std::expected<std::optional<Context>, std::string>> Find(
      types::ChatKey chat) override {
    // Read and kept for another idle period in one step.
    auto command = redis::Args("GETEX", key(chat), "EX", idle_);
    auto reply = co_await client_.Command(std::move(command));
    if (!reply) co_return std::unexpected(reply.error().message);
    auto text = reply->String();
    // A missing or expired key gives a nil reply, which is an empty result and not an error.
    if (!text) co_return std::optional<Context>{};
    auto context = decode(*text);
    if (!context) co_return std::unexpected(context.error());
    co_return std::optional<Context>(std::move(*context));
  }

  boost::asio::awaitable<std::expected<void, std::string>> Store(types::ChatKey chat,
                                                                 Context context) override {
    auto text = wire::TryEncode(context);
    if (!text) co_return std::unexpected("context: " + text.error());
    auto command = redis::Args("SET", key(chat), std::move(*text), "EX", idle_);
    auto reply = co_await client_.Command(std::move(command));
    if (!reply) co_return std::unexpected(reply.error().message);
    co_return std::expected<void, std::string>{};
  }

  // The plain GET leaves the expiry as it was; only a successful replacement starts a new idle
  // period. A missing key, or a context already short enough, gives false without a write.
  boost::asio::awaitable<std::expected<bool, std::string>> Cut(types::ChatKey chat,
                                                               size_t keep) override {
    const std::string k = key(chat);
    auto get = redis::Args("GET", k);
    auto read = co_await client_.Command(std::move(get));
    if (!read) co_return std::unexpected(read.error().message);
    auto text = read->String();
    if (!text) co_return false;
    auto stored = decode(*text);
    if (!stored) co_return std::unexpected(stored.error());
    if (stored->size() <= keep) co_return false;
    Context cut(stored->end() - static_cast<ptrdiff_t>(keep), stored->end());
    auto cut_text = wire::TryEncode(cut);
    if (!cut_text) co_return std::unexpected("context: " + cut_text.error());
    // The old text is sent exactly as it was read, since the script compares bytes and a
    // re-encoded context could differ. The "1" says that one key follows; the rest are the
    // script's arguments: old text, new text, idle seconds.
    auto replace = redis::Args("EVAL", kReplaceIfUnchanged, "1", k, std::move(*text),
                               std::move(*cut_text), idle_);
    auto replaced = co_await client_.Command(std::move(replace));
    if (!replaced) co_return std::unexpected(replaced.error().message);
    // The script returns 0 when the value changed or the key vanished after the read, and then
    // nothing was cut.
    co_return replaced->integer == 1;
  }

  boost::asio::awaitable<std::expected<void, std::string>> Drop(types::ChatKey chat) override {
    // Deleting a key that doesn't exist is no error in Redis, so dropping an unknown chat
    // succeeds.
    auto command = redis::Args("DEL", key(chat));
    auto reply = co_await client_.Command(std::move(command));
    if (!reply) co_return std::unexpected(reply.error().message);
    co_return std::expected<void, std::string>{};
  }

 private:
  // The user id ends at the first colon; the chat id may hold any byte.
  std::string key(const types::ChatKey& chat) const {
    // With prefix "p:", user 7 and chat "a:b" the key is "p:context:7:a:b".
    return prefix_ + "context:" + std::to_string(chat.user) + ":" + chat.chat;
  }

  static std::expected<Context, std::string> decode(const std::string& text) {
    Context context;
    if (auto decoded = wire::Decode(text, context); !decoded)
      return std::unexpected("stored context: " + decoded.error());
    return context;
  }

  redis::Client& client_;
  std::string prefix_;
  std::string idle_;  // seconds, as the commands take it
};

}  // namespace

std::unique_ptr<chat::ConversationStore> NewRedisConversationStore(redis::Client& client,
                                                                   std::string prefix,
                                                                   std::chrono::seconds idle) {
  return std::make_unique<RedisConversationStore>(client, std::move(prefix), idle);
}

}  // namespace shared_state
