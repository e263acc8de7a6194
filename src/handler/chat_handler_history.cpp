#include <algorithm>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "logger/logger.hpp"
#include "shared_state/shared_state.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/records.hpp"
#include "store/vo/view_of.hpp"
#include "types/texts.hpp"

namespace handler {

namespace {

constexpr int64_t kDefaultPage = 50;
constexpr int64_t kLargestPage = 500;

// A page of a long chat: the `limit` rows before the row `before` (the newest rows when
// absent). Without either parameter the whole chat is asked for.
struct Page {
  int64_t limit = kDefaultPage;
  std::optional<uint64_t> before;
};

// nullopt for the whole chat; an error for a parameter that is not a positive number.
std::expected<std::optional<Page>, std::monostate> ReadPage(const http::Context& ctx) {
  auto limit = ctx.Query("limit");
  auto before = ctx.Query("before");
  if (!limit && !before) return std::nullopt;
  Page page;
  int64_t n = 0;
  if (limit && (!param::ParseInt(*limit, n) || n < 1)) return std::unexpected(std::monostate{});
  if (limit) page.limit = std::min(n, kLargestPage);
  if (before) {
    if (!param::ParseInt(*before, n) || n < 1) return std::unexpected(std::monostate{});
    page.before = static_cast<uint64_t>(n);
  }
  return page;
}

}  // namespace

boost::asio::awaitable<void> ChatHandler::History(http::Context& ctx) {
  std::string chat_id = ctx.Query("chat_id").value_or("");
  auto user = co_await RequireLogin(ctx, *db_);
  if (!user) co_return;
  auto page = ReadPage(ctx);
  if (!page) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  store::Query query;
  if (!*page) {
    query.Where("chat_id = ? AND user_id = ?", {chat_id, user->Id}).Order("id ASC");
  } else if ((*page)->before) {
    query.Where("chat_id = ? AND user_id = ? AND id < ?", {chat_id, user->Id, *(*page)->before});
  } else {
    query.Where("chat_id = ? AND user_id = ?", {chat_id, user->Id});
  }
  // The index on (chat_id, user_id) holds the row ids in order: a page is a short range.
  if (*page) query.Order("id DESC").Limit(static_cast<uint64_t>((*page)->limit));
  auto rows = co_await db_->Find<model::HistoryMessage>(std::move(query));
  if (!rows) {
    resp::ERROR(ctx, types::text::kNoHistory);
    co_return;
  }
  if (*page) std::reverse(rows->begin(), rows->end());
  // A page carries the row ids, which the next page is asked from.
  const auto members = *page ? vo::BaseMembers::IdAndTimes : vo::BaseMembers::Times;
  std::vector<vo::HistoryMessage> messages;
  messages.reserve(rows->size());
  for (const auto& row : *rows) messages.push_back(vo::ViewOf<vo::HistoryMessage>(row, members));
  resp::SUCCESS(ctx, messages);
}

boost::asio::awaitable<void> ChatHandler::Clear(http::Context& ctx) {
  auto user = co_await RequireLogin(ctx, *db_);
  if (!user) co_return;
  auto chats = co_await db_->Find<model::ChatItem>("user_id = ?", {user->Id});
  if (!chats) {
    resp::ERROR(ctx, types::text::kNoChats);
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
    resp::ERROR(ctx, types::text::kChatsNotRemoved);
    co_return;
  }
  resp::SUCCESS(ctx, "Success");
}

}  // namespace handler
