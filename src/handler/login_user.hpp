#pragma once
// The logged-in user of a request: its id kept in the cookie session, its row read
// from the database once per request.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "http/context.hpp"
#include "store/model/records.hpp"
#include "types/failure_cause.hpp"
#include "types/texts.hpp"

namespace store {
class Mysql;
}

namespace handler {

// What a request is told when the database cannot answer a lookup (it says nothing
// about the account, which may be perfectly fine), or the login sessions, shared by every
// instance of the server, are out of reach.
using types::text::kDatabaseUnavailable;
using types::text::kSessionsUnavailable;

struct LoginUserError {
  std::string message;
  // Database: the row could not be read (database unreachable or failing); Account: the
  // request names no user, or a user that no longer exists.
  types::FailureCause cause = types::FailureCause::Account;
};

// Puts the id under "SESSION_USER_ID" and saves the session (adds the cookie).
std::expected<void, std::string> SetLoginUser(http::Context& ctx, uint64_t user_id);

// The user named by "SESSION_USER_ID": "user not login" without one, "record not
// found" when the row is gone, the database's error when it cannot be read.
boost::asio::awaitable<std::expected<model::User, LoginUserError>> GetLoginUser(http::Context& ctx,
                                                                                store::Mysql& db);

// The login check of the user endpoints: the user, or nullopt with the refusal
// written (the failure envelope with kDatabaseUnavailable when the lookup itself
// failed, the not-authorised envelope otherwise).
boost::asio::awaitable<std::optional<model::User>> RequireLogin(http::Context& ctx,
                                                                store::Mysql& db);

}  // namespace handler
