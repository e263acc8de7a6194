#include "chat/context.hpp"

#include <algorithm>

#include "chat/conversation_store.hpp"
#include "chat/services.hpp"
#include "logger/logger.hpp"
#include "store/json_column.hpp"
#include "store/mysql/mysql.hpp"
#include "utils/json.hpp"

namespace chat {

namespace {
constexpr uint64_t kHistoryRows = 4;
// Only the user's own rows: a chat id is chosen by the browser, and another user's rows
// under the same id must never reach this user's model.
constexpr const char* kRowsWhere = "chat_id = ? AND user_id = ?";
constexpr const char* kRowsOrder = "created_at DESC, id DESC";
}  // namespace

boost::asio::awaitable<std::optional<std::vector<types::Message>>> FindStoredContext(
    const Services& services, const std::string& chat_id, uint64_t user_id) {
  // Arguments of a co_await are built before it (GCC 12 mishandles temporaries there).
  const types::ChatKey key{user_id, chat_id};
  auto stored = co_await services.contexts.Find(key);
  if (stored && *stored) co_return std::move(**stored);
  // Shared contexts out of reach: the history still gives the model the conversation.
  if (!stored) LOG_WARN("context not read, rebuilt from history: ", stored.error());
  co_return std::nullopt;
}

size_t AddContextRowsRead(store::Batch& batch, const std::string& chat_id, uint64_t user_id) {
  return batch.Select<model::HistoryMessage>(
      kRowsWhere, {chat_id, user_id},
      std::string(" ORDER BY ") + kRowsOrder + " LIMIT " + std::to_string(kHistoryRows));
}

std::vector<types::Message> RebuiltContext(const model::ChatRole& role,
                                           std::vector<model::HistoryMessage> newest_first) {
  auto context = store::JsonColumn<std::vector<types::Message>>(role, &model::ChatRole::Context);
  std::ranges::reverse(newest_first);
  for (auto& row : newest_first) {
    types::Message m;
    m.Role = row.Type == "reply" ? "assistant" : "user";
    m.Content = std::move(row.Content);
    context.push_back(std::move(m));
  }
  return context;
}

boost::asio::awaitable<std::vector<types::Message>> FindPromptContext(const Services& services,
                                                                      const std::string& chat_id,
                                                                      uint64_t user_id,
                                                                      const model::ChatRole& role) {
  auto stored = co_await FindStoredContext(services, chat_id, user_id);
  if (stored) co_return std::move(*stored);
  auto rows = co_await services.db.Find<model::HistoryMessage>(
      store::Query().Where(kRowsWhere, {chat_id, user_id}).Order(kRowsOrder).Limit(kHistoryRows));
  co_return RebuiltContext(role, rows ? std::move(*rows) : std::vector<model::HistoryMessage>{});
}

}  // namespace chat
