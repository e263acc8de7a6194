/*
 * Looks for the administrator mark in the cookie session; its presence alone counts, whatever its
 * value, so a handler returns at once on false.
 */
#include "handler/admin_mark.hpp"

#include "handler/resp.hpp"
#include "handler/session_keys.hpp"
#include "http/session.hpp"

namespace handler {

bool IsAdmin(http::Context& ctx) {
  return ctx.HasSession() && ctx.GetSession().Get(kSessionAdmin) != nullptr;
}

bool RequireAdmin(http::Context& ctx) {
  if (IsAdmin(ctx)) return true;
  resp::NotAuth(ctx);
  return false;
}

}  // namespace handler
