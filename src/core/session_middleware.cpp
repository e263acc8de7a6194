/*
 * Translates the [Session] settings into cookie options and builds the session filter from them.
 * The settings are read once, when the filter is created, and the resulting store is shared as
 * const.
 */
#include "core/middleware.hpp"
#include "http/session.hpp"

namespace core {

http::CookieOptions CookieOptionsOf(const types::Session& session) {
  using Mode = http::CookieOptions::SameSiteMode;
  // 0 and 1 leave the attribute out, as the configuration documents.
  Mode same_site = Mode::Unset;
  // Numbers outside 2 to 4 match none of these tests and stay Unset, so 7 behaves like 0.
  if (session.SameSite == 2) same_site = Mode::Lax;
  if (session.SameSite == 3) same_site = Mode::Strict;
  if (session.SameSite == 4) same_site = Mode::None;
  return http::CookieOptions{.SecretKey = session.SecretKey,
                             .Name = session.Name,
                             .Path = session.Path,
                             .Domain = session.Domain,
                             .MaxAge = session.MaxAge,
                             .Secure = session.Secure,
                             .HttpOnly = session.HttpOnly,
                             .SameSite = same_site};
}

http::Filter sessionMiddleware(const types::AppConfig& config) {
  return http::SessionFilter(
      std::make_shared<const http::CookieStore>(CookieOptionsOf(config.Session)));
}

}  // namespace core
