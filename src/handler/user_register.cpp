#include <fmt/format.h>

#include <map>

#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "handler/user_handler.hpp"
#include "handler/user_records.hpp"
#include "http/bind.hpp"
#include "http/client_ip.hpp"
#include "logger/logger.hpp"
#include "shared_state/shared_state.hpp"
#include "store/json_column.hpp"
#include "store/mysql/mysql.hpp"
#include "types/texts.hpp"
#include "utils/login_throttle.hpp"
#include "utils/password.hpp"
#include "utils/string.hpp"
#include "utils/trim.hpp"

namespace handler {
namespace {

// Every role that exists now, disabled ones too, granted as {"key":1,...}.
boost::asio::awaitable<std::string> AllRoleKeys(store::Mysql& db) {
  std::map<std::string, int64_t> granted;
  auto roles = co_await db.Find<model::ChatRole>();
  if (roles)
    for (const auto& role : *roles) granted[role.Key] = 1;
  co_return JsonEncode(granted);
}

// The "system" row's initial calls, or the default when it gives none.
boost::asio::awaitable<int64_t> InitialCalls(store::Mysql& db) {
  auto row = co_await db.First<model::Config>("marker = ?", {std::string("system")});
  if (!row) co_return types::UserInitCalls;
  const auto system = store::JsonColumn<types::SystemConfig>(*row, &model::Config::Config);
  if (system.UserInitCalls > 0) co_return system.UserInitCalls;
  co_return types::UserInitCalls;
}

}  // namespace

boost::asio::awaitable<void> UserHandler::Register(http::Context& ctx) {
  user::Credentials body;
  if (!http::BindJSON(ctx, body) || body.Password.size() > utils::kMaxPasswordBytes) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  const std::string username(utils::TrimSpace(body.Username));
  const std::string password(utils::TrimSpace(body.Password));
  // Lengths count bytes: two CJK characters pass the name check.
  if (username.size() < 5) {
    resp::ERROR(ctx, types::text::kNameTooShort);
    co_return;
  }
  if (password.size() < 8) {
    resp::ERROR(ctx, types::text::kPasswordTooShort);
    co_return;
  }
  auto existing = co_await db_->First<model::User>("username = ?", {username});
  if (existing) {
    resp::ERROR(ctx, types::text::kNameTaken);
    co_return;
  }
  if (!existing.error().not_found) {
    resp::ERROR(ctx, kDatabaseUnavailable);
    co_return;
  }

  // Counted where the costly part begins.
  const std::string group = http::ClientAddressGroup(ctx.ClientIP());
  auto admitted = co_await shared_.registrations->Admit(group);
  if (!admitted || !*admitted) {
    if (!admitted) LOG_ERROR("registration count not read: ", admitted.error());
    resp::ERROR(ctx, admitted ? utils::kTooManyLoginAttempts : kSessionsUnavailable);
    co_return;
  }

  model::User row;
  row.Username = username;
  row.ChatRoles = co_await AllRoleKeys(*db_);
  // The Argon2id text carries its own salt; the salt column serves the older digests.
  auto hashed = co_await utils::HashPasswordOffThread(password);
  if (!hashed) {
    if (hashed.error().busy) {
      // Nothing was made: the address keeps its registration.
      if (auto refunded = co_await shared_.registrations->Refund(group); !refunded)
        LOG_ERROR("registration count not given back: ", refunded.error());
      resp::ERROR(ctx, utils::kServerBusy);
      co_return;
    }
    LOG_ERROR(hashed.error().message);
    resp::ERROR(ctx, types::text::kSaveFailed);
    co_return;
  }
  row.Password = std::move(*hashed);
  row.Nickname = fmt::format("云帆旅人@{}", utils::RandomNumber(5));
  row.Avatar = "images/avatar/user.png";
  row.Status = true;

  types::ChatConfig settings;
  settings.Model = server_chat_config_.Model;
  settings.Temperature = server_chat_config_.Temperature;
  settings.MaxTokens = server_chat_config_.MaxTokens;
  settings.EnableContext = server_chat_config_.EnableContext;
  settings.EnableHistory = true;
  row.ChatConfig = JsonEncode(settings);
  row.Calls = co_await InitialCalls(*db_);

  if (auto created = co_await db_->Create(row); !created) {
    LOG_ERROR(created.error().message);
    resp::ERROR(ctx, types::text::kSaveFailed);
    co_return;
  }
  // The stored row goes back as it is, except the password digest and salt: clients
  // have no use for them and they must not leave the server.
  row.Password.clear();
  row.Salt.clear();
  resp::SUCCESS(ctx, row);
}

}  // namespace handler
