/*
 * Ties a request to its user. SetLoginUser stores the id in the session as decimal text,
 * GetLoginUser turns that text back into a database row and keeps it on the request, and
 * RequireLogin turns a failure into the answer.
 */
#include "handler/login_user.hpp"

#include <charconv>

#include "handler/resp.hpp"
#include "handler/session_keys.hpp"
#include "http/session.hpp"
#include "store/mysql/mysql.hpp"

namespace handler {

std::expected<void, std::string> SetLoginUser(http::Context& ctx, uint64_t user_id) {
  auto& session = ctx.GetSession();
  session.Set(std::string(kSessionUserId), std::to_string(user_id));
  auto saved = session.Save();
  // Unsaved, the mark goes again, so that no later save of this request's session carries it.
  if (!saved) session.Delete(kSessionUserId);
  return saved;
}

boost::asio::awaitable<std::expected<model::User, LoginUserError>> GetLoginUser(http::Context& ctx,
                                                                                store::Mysql& db) {
  // The cached row wins over the session, so later changes to either the row or the session id are
  // not seen by this request.
  if (auto* cached = ctx.Get<model::User>(kLoginUserCache)) co_return *cached;
  const std::string* value = ctx.HasSession() ? ctx.GetSession().Get(kSessionUserId) : nullptr;
  if (value == nullptr) co_return std::unexpected(LoginUserError{"user not login"});
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), id);
  // from_chars stops at the first non-digit: "12x" would yield 12, so the whole text must be
  // consumed.
  if (ec != std::errc() || end != value->data() + value->size())
    co_return std::unexpected(LoginUserError{std::string(store::kRecordNotFound)});
  auto user = co_await db.FirstById<model::User>(id);
  if (!user)
    co_return std::unexpected(LoginUserError{
        std::move(user.error().message),
        user.error().not_found ? types::FailureCause::Account : types::FailureCause::Database});
  // Only a found row is cached; after a failure the next call asks the database again.
  ctx.Set(std::string(kLoginUserCache), *user);
  co_return std::move(*user);
}

boost::asio::awaitable<std::optional<model::User>> RequireLogin(http::Context& ctx,
                                                                store::Mysql& db) {
  auto user = co_await GetLoginUser(ctx, db);
  if (!user) {
    if (user.error().cause == types::FailureCause::Database)
      resp::ERROR(ctx, kDatabaseUnavailable);
    else
      resp::NotAuth(ctx);
    co_return std::nullopt;
  }
  co_return std::move(*user);
}

}  // namespace handler
