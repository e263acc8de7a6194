#pragma once
// The login user of a request: stored in the cookie session, loaded once per request.
#include <cstdint>
#include <expected>
#include <string>

#include "http/context.hpp"

namespace utils {

// Puts the id under "SESSION_USER_ID" and saves the session (adds the cookie).
std::expected<void, std::string> SetLoginUser(http::Context& ctx, uint64_t user_id);

}  // namespace utils
