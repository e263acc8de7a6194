#include "handler/chat_role_handler.hpp"

#include <map>
#include <string>
#include <vector>

#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "http/bind.hpp"
#include "service/chat_role_service.hpp"
#include "store/json_column.hpp"
#include "store/vo/view_of.hpp"
#include "types/texts.hpp"
#include "utils/json.hpp"

namespace handler {
namespace {

// The role keys granted to a user; a stored text that does not decode grants none, as
// the empty text and JSON null do.
std::map<std::string, int64_t> Grants(const model::User& user) {
  return store::JsonColumn<std::map<std::string, int64_t>>(user, &model::User::ChatRoles);
}

}  // namespace

boost::asio::awaitable<void> ChatRoleHandler::List(http::Context& ctx) {
  auto roles = co_await service_.DB->Find<model::ChatRole>();
  if (!roles) {
    resp::ERROR(ctx, std::string(types::text::kNoRolesPrefix) + roles.error().message);
    co_return;
  }

  std::optional<std::map<std::string, int64_t>> granted;
  if (int64_t user_id = param::GetInt(ctx, "user_id", 0); user_id > 0) {
    auto user = co_await service_.DB->FirstById<model::User>(static_cast<uint64_t>(user_id));
    // An unknown user has no grants text at all: every role.
    if (user) granted = Grants(*user);
  }

  std::vector<vo::ChatRole> views;
  views.reserve(roles->size());
  for (const auto& role : *roles) {
    if (granted && !granted->contains(role.Key)) continue;
    views.push_back(vo::ViewOf<vo::ChatRole>(role, vo::BaseMembers::Id));
  }
  resp::SUCCESS(ctx, views);
}

boost::asio::awaitable<void> ChatRoleHandler::Add(http::Context& ctx) {
  vo::ChatRole role;
  if (!http::BindJSON(ctx, role) || role.Key.empty() || role.Name.empty() || role.Icon.empty()) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  auto created = co_await service_.Create(role);
  if (!created) {
    resp::ERROR(ctx, std::string(types::text::kSaveFailedPrefix) + created.error().message);
    co_return;
  }
  resp::SUCCESS(ctx, role);
}

boost::asio::awaitable<void> ChatRoleHandler::Get(http::Context&) { co_return; }

boost::asio::awaitable<void> ChatRoleHandler::Update(http::Context&) { co_return; }

}  // namespace handler
