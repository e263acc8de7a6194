#pragma once
#include <string_view>

namespace handler {

// Cookie session: the logged-in user's id.
inline constexpr std::string_view kSessionUserId = "SESSION_USER_ID";
// Cookie session: present once the administrator has signed in.
inline constexpr std::string_view kSessionAdmin = "SESSION_ADMIN";
// Request store: the User record loaded for this request.
inline constexpr std::string_view kLoginUserCache = "LOGIN_USER_CACHE";
// Response and request header: the chat session id of a login.
inline constexpr std::string_view kSessionIdHeader = "Quillon-TOKEN";

}  // namespace handler
