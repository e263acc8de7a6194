#include "chat/context.hpp"

#include <algorithm>

#include "chat/conversation_store.hpp"
#include "chat/services.hpp"
#include "logger/logger.hpp"
#include "store/json_column.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "utils/json.hpp"

namespace chat {

namespace {
constexpr uint64_t kHistoryRows = 4;
}

boost::asio::awaitable<std::vector<types::Message>> FindPromptContext(const Services& services,
                                                                      const std::string& chat_id,
                                                                      uint64_t user_id,
                                                                      const model::ChatRole& role) {
  // Arguments of a co_await are built before it (GCC 12 mishandles temporaries there).
  const types::ChatKey key{user_id, chat_id};
  auto stored = co_await services.contexts.Find(key);
  if (stored && *stored) co_return std::move(**stored);
  // Shared contexts out of reach: the history still gives the model the conversation.
  if (!stored) LOG_WARN("context not read, rebuilt from history: ", stored.error());

  auto context = store::JsonColumn<std::vector<types::Message>>(role, &model::ChatRole::Context);

  // Only the user's own rows: a chat id is chosen by the browser, and another user's
  // rows under the same id must never reach this user's model.
  auto rows = co_await services.db.Find<model::HistoryMessage>(
      store::Query()
          .Where("chat_id = ? AND user_id = ?", {chat_id, user_id})
          .Order("created_at DESC, id DESC")
          .Limit(kHistoryRows));
  if (rows) {
    std::ranges::reverse(*rows);
    for (auto& row : *rows) {
      types::Message m;
      m.Role = row.Type == "reply" ? "assistant" : "user";
      m.Content = std::move(row.Content);
      context.push_back(std::move(m));
    }
  }
  co_return context;
}

}  // namespace chat
