/*
 * Wraps the login throttle around a password check: MayTry comes before it and writes its own
 * refusal, CountFailure comes after a failed one with the same name and group. The counts live in
 * LoginAttempts.
 */
#include "handler/login_guard.hpp"

#include "handler/login_user.hpp"
#include "handler/resp.hpp"
#include "logger/logger.hpp"
#include "shared_state/login_attempts.hpp"

namespace handler {

boost::asio::awaitable<bool> MayTry(http::Context& ctx, shared_state::LoginAttempts& attempts,
                                    const std::string& name, const std::string& group,
                                    const KnownAddress& known) {
  auto standing = co_await attempts.Check(name, group);
  // Unreadable counters refuse the attempt, so an outage does not lift the throttle.
  if (!standing) {
    LOG_ERROR("login attempts not read: ", standing.error());
    resp::ERROR(ctx, kSessionsUnavailable);
    co_return false;
  }
  if (standing->refused) {
    resp::ERROR(ctx, utils::kTooManyLoginAttempts);
    co_return false;
  }
  const bool only_known = standing->name_under_attack || standing->group_at_limit;
  if (!only_known || !known) co_return true;
  // Reached only when the name or the group is restricted, which spares ordinary logins this
  // lookup. An unknown address gets the same message as a refused pair.
  auto is_known = co_await known();
  if (!is_known) {
    resp::ERROR(ctx, is_known.error());
    co_return false;
  }
  if (!*is_known) {
    resp::ERROR(ctx, utils::kTooManyLoginAttempts);
    co_return false;
  }
  co_return true;
}

boost::asio::awaitable<void> CountFailure(shared_state::LoginAttempts& attempts,
                                          const std::string& name, const std::string& group) {
  if (auto counted = co_await attempts.Failed(name, group); !counted)
    LOG_ERROR("failed login not counted: ", counted.error());
}

}  // namespace handler
