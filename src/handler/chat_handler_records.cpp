/*
 * Lists, changes and removes the logged-in user's chat records. Each query on chats carries the
 * login's user id in its condition, so an id of someone else's chat matches nothing. Besides the
 * database row, a chat may have a kept context in the shared state, found by user id and chat id.
 * Update and Remove write the database first and then drop that context where it no longer fits.
 */
#include <algorithm>
#include <boost/describe/class.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "http/bind.hpp"
#include "logger/logger.hpp"
#include "shared_state/shared_state.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/records.hpp"
#include "store/vo/view_of.hpp"
#include "types/settings.hpp"
#include "types/texts.hpp"

namespace handler {
namespace {

// Only the members present change.
struct ChatUpdate {
  uint64_t Id = 0;
  std::optional<std::string> Title;
  std::optional<std::string> Instructions;
  std::optional<std::string> Model;
};
BOOST_DESCRIBE_STRUCT(ChatUpdate, (), (Id, Title, Instructions, Model))

constexpr size_t kLongestInstructions = 16 << 10;

// Exact match only. Update refuses the whole body when a model it names is not in the list.
bool Offered(std::string_view model) {
  return std::ranges::find(types::GptModels, model) != types::GptModels.end();
}

// The chats in their order, each with its role's icon (empty when the role is gone).
std::vector<vo::ChatItem> Listed(const std::vector<model::ChatItem>& chats,
                                 const std::vector<model::ChatRole>& roles) {
  // Points into roles rather than copying them, so the map must not outlive that vector.
  std::unordered_map<uint64_t, const model::ChatRole*> role_by_id;
  for (const auto& role : roles) role_by_id.emplace(role.Id, &role);
  std::vector<vo::ChatItem> items;
  items.reserve(chats.size());
  for (const auto& chat : chats) {
    auto item = vo::ViewOf<vo::ChatItem>(chat, vo::BaseMembers::Id);
    if (auto it = role_by_id.find(chat.RoleId); it != role_by_id.end())
      item.Icon = it->second->Icon;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

boost::asio::awaitable<void> ChatHandler::List(http::Context& ctx) {
  int64_t user_id = param::GetInt(ctx, "user_id", 0);
  if (user_id == 0) {
    resp::ERROR(ctx, types::text::kUserIdNeeded);
    co_return;
  }
  auto user = co_await RequireLogin(ctx, *db_);
  if (!user) co_return;
  // The sign is tested before the cast, which would turn -1 into 18446744073709551615. The
  // parameter is only compared; the query below uses the login's id.
  if (user_id < 0 || static_cast<uint64_t>(user_id) != user->Id) {
    resp::NotAuth(ctx);
    co_return;
  }

  // A failed read shows as an empty list: the front end has nothing better to show.
  const std::vector<vo::ChatItem> none;
  auto chats = co_await db_->Find<model::ChatItem>("user_id = ?", {user->Id}, "id DESC");
  if (!chats || chats->empty()) {
    resp::SUCCESS(ctx, none);
    co_return;
  }
  // Never empty here, as the return above covers a user without chats; MySQL does not accept an
  // empty IN list. Chats sharing a role repeat its id, which does not change the result.
  std::vector<uint64_t> role_ids;
  role_ids.reserve(chats->size());
  for (const auto& chat : *chats) role_ids.push_back(chat.RoleId);
  // No order is asked for, because Listed looks roles up by id and keeps the order of the chats.
  auto roles = co_await db_->Find<model::ChatRole>("id IN ?", {role_ids});
  if (!roles) {
    resp::SUCCESS(ctx, none);
    co_return;
  }
  resp::SUCCESS(ctx, Listed(*chats, *roles));
}

boost::asio::awaitable<void> ChatHandler::Update(http::Context& ctx) {
  ChatUpdate body;
  // An absent member passes, while a present one that breaks its rule refuses the whole body, so
  // no part of it is applied. Instructions of exactly 16384 bytes still pass.
  if (!http::BindJSON(ctx, body) ||
      (body.Instructions && body.Instructions->size() > kLongestInstructions) ||
      (body.Model && !Offered(*body.Model))) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  auto user = co_await RequireLogin(ctx, *db_);
  if (!user) co_return;
  // A body without an id decodes as 0: refuse it rather than report a success for nothing.
  if (body.Id == 0) {
    resp::ERROR(ctx, types::text::kUpdateFailed);
    co_return;
  }
  // With neither instructions nor a model, only the title is written. No context is dropped for
  // that, so the chat need not be read for its chat id.
  if (!body.Instructions && !body.Model) {
    store::Arg title = body.Title.value_or("");
    auto updated = co_await db_->UpdateColumn<model::ChatItem>("id = ? AND user_id = ?",
                                                               {body.Id, user->Id}, "title", title);
    if (!updated) {
      resp::ERROR(ctx, types::text::kUpdateFailed);
      co_return;
    }
    resp::SUCCESS(ctx, "Success");
    co_return;
  }
  // The chat id names the context to drop.
  auto chat = co_await db_->First<model::ChatItem>("id = ? AND user_id = ?", {body.Id, user->Id});
  if (!chat) {
    resp::ERROR(
        ctx, chat.error().not_found ? types::text::kNoSuchChat : types::text::kDatabaseUnavailable);
    co_return;
  }
  std::vector<std::pair<std::string_view, store::Expr>> values;
  // A body with a title and a model gives two assignments in one statement. The list cannot be
  // empty, since the branch above took every body without instructions and model. Column names are
  // fixed here and the values go in as arguments.
  if (body.Title) values.emplace_back("title", store::Expr{"?", {*body.Title}});
  if (body.Instructions)
    values.emplace_back("instructions", store::Expr{"?", {*body.Instructions}});
  if (body.Model) values.emplace_back("model", store::Expr{"?", {*body.Model}});
  auto updated = co_await db_->UpdateColumns<model::ChatItem>(
      "id = ? AND user_id = ?", {body.Id, user->Id}, std::move(values));
  if (!updated) {
    resp::ERROR(ctx, types::text::kUpdateFailed);
    co_return;
  }
  // The kept context starts with the old instructions; the next prompt rebuilds it. The
  // model is read before every prompt.
  if (body.Instructions) {
    // The body's Id is the row's number, while contexts are kept by chat id, hence the row read
    // above. The drop follows the update: done earlier, a prompt in between could rebuild the
    // context from the old instructions.
    const types::ChatKey key{user->Id, chat->ChatId};
    // A failed drop is only logged, because the new values are already stored.
    if (auto dropped = co_await shared_.contexts->Drop(key); !dropped)
      LOG_WARN("context not dropped: ", dropped.error());
  }
  resp::SUCCESS(ctx, "Success");
}

boost::asio::awaitable<void> ChatHandler::Remove(http::Context& ctx) {
  std::string chat_id = param::GetTrim(ctx, "chat_id");
  if (chat_id.empty()) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  auto user = co_await RequireLogin(ctx, *db_);
  if (!user) co_return;
  // The chat's history stays: it is still shown if the chat id is opened again.
  auto removed =
      co_await db_->Delete<model::ChatItem>("user_id = ? AND chat_id = ?", {user->Id, chat_id});
  if (!removed) {
    resp::ERROR(ctx, types::text::kUpdateFailed);
    co_return;
  }
  // Reached also when no row matched, so removing a chat a second time still clears its context
  // and answers with success.
  const types::ChatKey key{user->Id, chat_id};
  if (auto dropped = co_await shared_.contexts->Drop(key); !dropped)
    LOG_WARN("context not dropped: ", dropped.error());
  resp::SUCCESS(ctx, "Success");
}

}  // namespace handler
