/*
 * Turns the user id held in the session into a user row and keeps that row in the request context,
 * where later calls find it before they look at the session or the database. Failures come back as
 * a LoginUserError, and RefuseLoginUser picks the answer from its `unavailable` flag.
 */
#include "utils/login_user.hpp"

#include <charconv>

#include "core/session_keys.hpp"
#include "http/session.hpp"
#include "store/mysql/mysql.hpp"
#include "utils/resp/resp.hpp"

namespace utils {

boost::asio::awaitable<std::expected<model::User, LoginUserError>> GetLoginUser(http::Context& ctx,
                                                                                store::Mysql& db) {
  if (auto* cached = ctx.Get<model::User>(core::kLoginUserCache)) co_return *cached;
  const std::string* value =
      ctx.HasSession() ? ctx.GetSession().Get(core::kSessionUserId) : nullptr;
  if (value == nullptr) co_return std::unexpected(LoginUserError{"user not login"});
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), id);
  // The whole text must be an unsigned decimal number. "12x" stops early and "-1" does not parse,
  // and both count as a missing record without a query.
  if (ec != std::errc() || end != value->data() + value->size())
    co_return std::unexpected(LoginUserError{std::string(store::kRecordNotFound)});
  auto user = co_await db.FirstById<model::User>(id);
  if (!user)
    co_return std::unexpected(
        LoginUserError{std::move(user.error().message), !user.error().not_found});
  // Only a row that was found is cached, so a failed lookup is tried again by the next call.
  ctx.Set(std::string(core::kLoginUserCache), *user);
  co_return std::move(*user);
}

void RefuseLoginUser(http::Context& ctx, const LoginUserError& error) {
  if (error.unavailable)
    resp::ERROR(ctx, kDatabaseUnavailable);
  else
    resp::NotAuth(ctx);
}

}  // namespace utils
