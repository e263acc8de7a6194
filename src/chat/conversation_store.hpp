#pragma once
// The conversation contexts, one per user and chat, behind one interface that the prompt
// path reads and writes; where they live (memory or Redis) is the shared state's business.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "types/chat_key.hpp"
#include "types/message.hpp"

namespace chat {

class ConversationStore {
 public:
  using Context = std::vector<types::Message>;
  virtual ~ConversationStore() = default;

  // A context not found is rebuilt by the caller from history. Counts as a use.
  virtual boost::asio::awaitable<std::expected<std::optional<Context>, std::string>> Find(
      types::ChatKey chat) = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> Store(types::ChatKey chat,
                                                                         Context context) = 0;
  // Keeps the last `keep` messages. False, changing nothing, when no stored context is
  // longer than that, or when another answer replaced the context meanwhile.
  virtual boost::asio::awaitable<std::expected<bool, std::string>> Cut(types::ChatKey chat,
                                                                       size_t keep) = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> Drop(types::ChatKey chat) = 0;
};

}  // namespace chat
