#include <vector>

#include "handler/admin_mark.hpp"
#include "handler/resp.hpp"
#include "handler/user_handler.hpp"
#include "handler/user_records.hpp"
#include "logger/logger.hpp"
#include "store/mysql/mysql.hpp"
#include "types/texts.hpp"

namespace handler {

boost::asio::awaitable<void> UserHandler::List(http::Context& ctx) {
  // Every account's login address and place: for administrators only.
  if (!RequireAdmin(ctx)) co_return;
  auto rows = co_await db_->Find<model::User>();
  if (!rows) {
    LOG_ERROR("get user failed: ", rows.error().message);
    resp::ERROR(ctx, types::text::kNoUser);
    co_return;
  }
  std::vector<vo::User> users;
  users.reserve(rows->size());
  for (const auto& row : *rows) {
    // No digest, salt or settings (they hold the user's own key) in the log.
    LOG_INFOF(
        "user id={} username={} nickname={} avatar={} tokens={} calls={} chat_roles={} "
        "expired_time={} status={} last_login_at={} last_login_ip={}",
        row.Id, logger::Excerpt(row.Username), logger::Excerpt(row.Nickname),
        logger::Excerpt(row.Avatar), row.Tokens, row.Calls, logger::Excerpt(row.ChatRoles),
        row.ExpiredTime, row.Status, row.LastLoginAt, row.LastLoginIp);
    vo::User view = user::View(row);
    // A user's own upstream key is shown to that user only.
    view.ChatConfig.ApiKey.clear();
    users.push_back(std::move(view));
  }
  resp::SUCCESS(ctx, users);
}

}  // namespace handler
