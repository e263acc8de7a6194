#include <string_view>
#include <vector>

#include "handler/login_user.hpp"
#include "handler/resp.hpp"
#include "handler/user_handler.hpp"
#include "handler/user_records.hpp"
#include "http/bind.hpp"
#include "store/json_column.hpp"
#include "store/mysql/mysql.hpp"
#include "types/texts.hpp"

namespace handler {

boost::asio::awaitable<void> UserHandler::Profile(http::Context& ctx) {
  auto login = co_await RequireLogin(ctx, *db_);
  if (!login) co_return;
  // The cached record may be older than this request; a failed re-read keeps it.
  auto fresh = co_await db_->FirstById<model::User>(login->Id);
  const model::User& row = fresh ? *fresh : *login;
  resp::SUCCESS(ctx, user::View(row));
}

boost::asio::awaitable<void> UserHandler::ProfileUpdate(http::Context& ctx) {
  vo::User change;
  if (!http::BindJSON(ctx, change)) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  auto login = co_await RequireLogin(ctx, *db_);
  if (!login) co_return;
  auto fresh = co_await db_->FirstById<model::User>(login->Id);
  model::User row = fresh ? std::move(*fresh) : std::move(*login);

  // A stored text that does not decode is replaced by a valid one here.
  auto settings = store::JsonColumn<types::ChatConfig>(row, &model::User::ChatConfig);
  // The upstream address is the administrator's; everything else the user may set,
  // and what the request leaves out is cleared.
  const types::ChatConfig& wanted = change.ChatConfig;
  settings.EnableHistory = wanted.EnableHistory;
  settings.EnableContext = wanted.EnableContext;
  settings.Model = wanted.Model;
  settings.MaxTokens = wanted.MaxTokens;
  settings.ApiKey = wanted.ApiKey;
  settings.Temperature = wanted.Temperature;
  row.ChatConfig = JsonEncode(settings);

  // Only these columns are written, so that a concurrent change of calls or tokens
  // survives.
  std::vector<std::string_view> names{"ChatConfig"};
  if (!change.Nickname.empty()) {
    row.Nickname = change.Nickname;
    names.push_back("Nickname");
  }
  if (!change.Avatar.empty()) {
    row.Avatar = change.Avatar;
    names.push_back("Avatar");
  }
  store::Fields fields(std::move(names));
  if (auto saved = co_await db_->Updates(row, std::move(fields)); !saved) {
    resp::ERROR(ctx, types::text::kProfileNotSaved);
    co_return;
  }
  resp::SUCCESS(ctx);
}

}  // namespace handler
