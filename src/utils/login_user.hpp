#pragma once
// The logged-in user of a request, read from the database once per request.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "http/context.hpp"
#include "store/model/records.hpp"

namespace store {
class Mysql;
}

namespace utils {

// The user named by "SESSION_USER_ID": "user not login" without one, the database's
// error (e.g. "record not found") when the row cannot be read.
boost::asio::awaitable<std::expected<model::User, std::string>> GetLoginUser(http::Context& ctx,
                                                                             store::Mysql& db);

}  // namespace utils
