#include "chat/context.hpp"

#include <algorithm>

#include "chat/registry.hpp"
#include "chat/services.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "utils/json.hpp"

namespace chat {

namespace {
constexpr uint64_t kHistoryRows = 4;
}

boost::asio::awaitable<std::vector<types::Message>> findContext(const Services& services,
                                                                const std::string& chat_id,
                                                                uint64_t user_id,
                                                                const model::ChatRole& role) {
  if (auto stored = services.chats.FindContext({user_id, chat_id})) co_return std::move(*stored);

  std::vector<types::Message> context;
  if (!JsonDecode(role.Context, context)) context.clear();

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
