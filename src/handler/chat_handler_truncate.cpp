#include <boost/describe/class.hpp>
#include <vector>

#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/resp.hpp"
#include "http/bind.hpp"
#include "logger/logger.hpp"
#include "shared_state/shared_state.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/records.hpp"
#include "store/vo/view_of.hpp"
#include "types/texts.hpp"

namespace handler {
namespace {

struct TruncateBody {
  static constexpr bool kJsonFieldNames = true;
  std::string chatId;
  uint64_t fromId = 0;
};
BOOST_DESCRIBE_STRUCT(TruncateBody, (), (chatId, fromId))

}  // namespace

boost::asio::awaitable<void> ChatHandler::Truncate(http::Context& ctx) {
  TruncateBody body;
  if (!http::BindJSON(ctx, body) || body.chatId.empty() || body.fromId == 0) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  auto user = co_await RequireLogin(ctx, *db_);
  if (!user) co_return;
  // The row must be the user's own and of that chat: a row id of another chat or user
  // removes nothing.
  auto from = co_await db_->First<model::HistoryMessage>("id = ? AND chat_id = ? AND user_id = ?",
                                                         {body.fromId, body.chatId, user->Id});
  if (!from) {
    resp::ERROR(
        ctx, from.error().not_found ? types::text::kBadParams : types::text::kDatabaseUnavailable);
    co_return;
  }
  const types::ChatKey key{user->Id, body.chatId};
  // An answer being written would record its exchange after the removal and keep a
  // context of the removed rows: the user stops it first.
  if (registry_.PromptRunning(key)) {
    resp::ERROR(ctx, types::text::kAnswerRunning);
    co_return;
  }
  auto removed = co_await db_->Delete<model::HistoryMessage>(
      "chat_id = ? AND user_id = ? AND id >= ?", {body.chatId, user->Id, body.fromId});
  if (!removed) {
    resp::ERROR(ctx, types::text::kUpdateFailed);
    co_return;
  }
  if (auto dropped = co_await shared_.contexts->Drop(key); !dropped)
    LOG_WARN("context not dropped: ", dropped.error());
  auto rows = co_await db_->Find<model::HistoryMessage>("chat_id = ? AND user_id = ?",
                                                        {body.chatId, user->Id}, "id ASC");
  if (!rows) {
    resp::ERROR(ctx, types::text::kNoHistory);
    co_return;
  }
  // With the row ids: the next edit truncates from one of them.
  std::vector<vo::HistoryMessage> left;
  left.reserve(rows->size());
  for (const auto& row : *rows)
    left.push_back(vo::ViewOf<vo::HistoryMessage>(row, vo::BaseMembers::IdAndTimes));
  resp::SUCCESS(ctx, left);
}

}  // namespace handler
