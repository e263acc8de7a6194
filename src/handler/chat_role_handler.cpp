/*
 * Serves the roles a chat can take: shared ones, whose UserId is 0, and those that belong to one
 * user. List shows the shared roles, narrowed by a user's grants, followed by the caller's own.
 * SaveOwn and RemoveOwn work on the login user's roles only, by putting the user id into their
 * conditions or into the new row. Add hands a complete role from the body to the role service.
 */
#include "handler/chat_role_handler.hpp"

#include <boost/describe/class.hpp>
#include <map>
#include <string>
#include <vector>

#include "chat/chat_settings.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "http/bind.hpp"
#include "service/chat_role_service.hpp"
#include "store/json_column.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/view_of.hpp"
#include "text/utf8.hpp"
#include "types/texts.hpp"
#include "utils/json.hpp"
#include "utils/string.hpp"

namespace handler {
namespace {

// The role keys granted to a user; a stored text that does not decode grants none, as
// the empty text and JSON null do.
std::map<std::string, int64_t> Grants(const model::User& user) {
  // List looks only at the keys; the numbers stored with them are not read.
  return store::JsonColumn<std::map<std::string, int64_t>>(user, &model::User::ChatRoles);
}

constexpr size_t kLongestName = 255;         // bytes, within the column's characters
constexpr size_t kLongestPrompt = 16 << 10;  // bytes
constexpr size_t kLongestIcon = 60 << 10;    // bytes: a small image as a data URL
constexpr int64_t kMostOwnRoles = 100;

// An id of 0 asks for a new role, any other for an edit of that one.
struct OwnRole {
  static constexpr bool kJsonFieldNames = true;
  uint64_t id = 0;
  std::string name;
  std::string prompt;
  std::string icon;
};
BOOST_DESCRIBE_STRUCT(OwnRole, (), (id, name, prompt, icon))

struct OwnRoleId {
  static constexpr bool kJsonFieldNames = true;
  uint64_t id = 0;
};
BOOST_DESCRIBE_STRUCT(OwnRoleId, (), (id))

}  // namespace

boost::asio::awaitable<void> ChatRoleHandler::List(http::Context& ctx) {
  auto roles = co_await service_.DB->Find<model::ChatRole>();
  if (!roles) {
    resp::ERROR(ctx, std::string(types::text::kNoRolesPrefix) + roles.error().message);
    co_return;
  }

  // Unset and empty differ: unset means no filter, so every shared role is shown, as without a
  // user_id; an empty map hides them all.
  std::optional<std::map<std::string, int64_t>> granted;
  uint64_t own_of = 0;  // whose own roles follow: the login user's, asked for by id
  if (int64_t user_id = param::GetInt(ctx, "user_id", 0); user_id > 0) {
    auto user = co_await service_.DB->FirstById<model::User>(static_cast<uint64_t>(user_id));
    // An unknown user has no grants text at all: every role.
    if (user) granted = Grants(*user);
    // Anyone may name a user_id and see the shared roles granted to it, but own roles are added
    // only when it is the login's id.
    if (auto login = co_await GetLoginUser(ctx, *service_.DB);
        login && login->Id == static_cast<uint64_t>(user_id))
      own_of = login->Id;
  }

  std::vector<vo::ChatRole> views;
  views.reserve(roles->size());
  for (const auto& role : *roles) {
    // With grants for the key "a" alone, shared role "a" is shown and shared role "b" is not. Own
    // roles are left to the second pass, whatever their key.
    if (role.UserId != 0 || (granted && !granted->contains(role.Key))) continue;
    views.push_back(vo::ViewOf<vo::ChatRole>(role, vo::BaseMembers::Id));
  }
  if (own_of != 0) {
    // A second pass over the same rows puts own roles after all the shared ones without another
    // query.
    for (const auto& role : *roles)
      if (role.UserId == own_of)
        views.push_back(vo::ViewOf<vo::ChatRole>(role, vo::BaseMembers::Id));
  }
  resp::SUCCESS(ctx, views);
}

boost::asio::awaitable<void> ChatRoleHandler::SaveOwn(http::Context& ctx) {
  OwnRole body;
  // Only the name is required; the prompt and the icon may be empty.
  if (!http::BindJSON(ctx, body) || body.name.empty() || body.name.size() > kLongestName ||
      !utf8::IsValid(body.name) || body.prompt.size() > kLongestPrompt ||
      body.icon.size() > kLongestIcon) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  auto user = co_await RequireLogin(ctx, *service_.DB);
  if (!user) co_return;
  model::ChatRole role;
  if (body.id != 0) {
    // A shared role or another user's does not match the condition, so it is answered like an id
    // that does not exist.
    auto found =
        co_await service_.DB->First<model::ChatRole>("id = ? AND user_id = ?", {body.id, user->Id});
    if (!found) {
      resp::ERROR(ctx, found.error().not_found ? types::text::kBadParams
                                               : types::text::kDatabaseUnavailable);
      co_return;
    }
    // Starting from the stored row keeps its key, owner and Enable, which the body cannot set,
    // through the Save below.
    role = std::move(*found);
  } else {
    // The limit holds for new roles only: with 99 a further one is made, with 100 it is refused,
    // while edits still go through.
    auto owned = co_await service_.DB->Count<model::ChatRole>("user_id = ?", {user->Id});
    if (!owned || *owned >= kMostOwnRoles) {
      resp::ERROR(ctx, owned ? types::text::kBadParams : types::text::kDatabaseUnavailable);
      co_return;
    }
    // The key is made here and not taken from the body; an imported chat finds its role by it.
    role.Key = "own-" + utils::RandString(24);
    role.UserId = user->Id;
    role.Enable = true;
  }
  // An edit replaces all three: a prompt or icon left out of the body decodes as empty and clears
  // the stored one.
  role.Name = body.name;
  role.Icon = body.icon;
  role.Context = chat::InstructionsContext(body.prompt);
  if (auto saved = co_await service_.DB->Save(role); !saved) {
    resp::ERROR(ctx, std::string(types::text::kSaveFailedPrefix) + saved.error().message);
    co_return;
  }
  resp::SUCCESS(ctx, vo::ViewOf<vo::ChatRole>(role, vo::BaseMembers::Id));
}

boost::asio::awaitable<void> ChatRoleHandler::RemoveOwn(http::Context& ctx) {
  OwnRoleId body;
  if (!http::BindJSON(ctx, body) || body.id == 0) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  auto user = co_await RequireLogin(ctx, *service_.DB);
  if (!user) co_return;
  // Chats that use the role are not touched here; the chat list then shows them without an icon.
  auto removed =
      co_await service_.DB->Delete<model::ChatRole>("id = ? AND user_id = ?", {body.id, user->Id});
  if (!removed) {
    resp::ERROR(ctx, types::text::kUpdateFailed);
    co_return;
  }
  // A delete that matches nothing is no database error, so the count tells that the user has no
  // such role.
  if (*removed == 0) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  resp::SUCCESS(ctx, "Success");
}

boost::asio::awaitable<void> ChatRoleHandler::Add(http::Context& ctx) {
  // Unlike in SaveOwn, the caller supplies the key, and an icon is required.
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
  // Answers with the role as it stands after Create.
  resp::SUCCESS(ctx, role);
}

boost::asio::awaitable<void> ChatRoleHandler::Get(http::Context&) { co_return; }

boost::asio::awaitable<void> ChatRoleHandler::Update(http::Context&) { co_return; }

}  // namespace handler
