#pragma once
// The conversation contexts, one per user and chat, behind one interface: the bounded
// store in memory for one instance, Redis when several instances share them.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat_key.hpp"
#include "types/message.hpp"

namespace redis {
class Client;
}

namespace shared_state {

class ConversationStore {
 public:
  using Context = std::vector<types::Message>;
  virtual ~ConversationStore() = default;

  // A context not found is rebuilt by the caller from history. Counts as a use.
  virtual boost::asio::awaitable<std::expected<std::optional<Context>, std::string>> Find(
      chat::ChatKey chat) = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> Store(chat::ChatKey chat,
                                                                         Context context) = 0;
  // Keeps the last `keep` messages. False, changing nothing, when no stored context is
  // longer than that, or when another answer replaced the context meanwhile.
  virtual boost::asio::awaitable<std::expected<bool, std::string>> Cut(chat::ChatKey chat,
                                                                       size_t keep) = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> Drop(chat::ChatKey chat) = 0;
};

// At most `capacity` chats, the least recently used one making room.
std::unique_ptr<ConversationStore> NewMemoryConversationStore(size_t capacity);
// Key "<prefix>context:<user id>:<chat id>", the context's JSON, gone after `idle`
// without a use.
std::unique_ptr<ConversationStore> NewRedisConversationStore(
    redis::Client& client, std::string prefix, std::chrono::seconds idle = std::chrono::hours(24));

}  // namespace shared_state
