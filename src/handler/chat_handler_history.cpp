#include <vector>

#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/resp.hpp"
#include "logger/logger.hpp"
#include "shared_state/shared_state.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/records.hpp"
#include "store/vo/view_of.hpp"

namespace handler {

boost::asio::awaitable<void> ChatHandler::History(http::Context& ctx) {
  std::string chat_id = ctx.Query("chat_id").value_or("");
  auto user = co_await RequireLogin(ctx, *db_);
  if (!user) co_return;
  auto rows = co_await db_->Find<model::HistoryMessage>("chat_id = ? AND user_id = ?",
                                                        {chat_id, user->Id}, "id ASC");
  if (!rows) {
    resp::ERROR(ctx, "No history message");
    co_return;
  }
  std::vector<vo::HistoryMessage> messages;
  messages.reserve(rows->size());
  for (const auto& row : *rows)
    messages.push_back(vo::ViewOf<vo::HistoryMessage>(row, vo::BaseMembers::Times));
  resp::SUCCESS(ctx, messages);
}

boost::asio::awaitable<void> ChatHandler::Clear(http::Context& ctx) {
  auto user = co_await RequireLogin(ctx, *db_);
  if (!user) co_return;
  auto chats = co_await db_->Find<model::ChatItem>("user_id = ?", {user->Id});
  if (!chats) {
    resp::ERROR(ctx, "No chats found");
    co_return;
  }
  // One chat's history that cannot be deleted must not keep the others.
  for (const auto& chat : *chats) {
    auto deleted = co_await db_->Delete<model::HistoryMessage>("chat_id = ? AND user_id = ?",
                                                               {chat.ChatId, user->Id});
    if (!deleted) LOG_WARNF("Failed to delele chat history for ChatID: {}", chat.ChatId);
    const types::ChatKey key{user->Id, chat.ChatId};
    if (auto dropped = co_await shared_.contexts->Drop(key); !dropped)
      LOG_WARN("context not dropped: ", dropped.error());
  }
  auto removed = co_await db_->Delete<model::ChatItem>("user_id = ?", {user->Id});
  if (!removed) {
    resp::ERROR(ctx, "Failed to remove chat from database.");
    co_return;
  }
  resp::SUCCESS(ctx, "Success");
}

}  // namespace handler
