/*
 * Admin status is the mere presence of kSessionAdmin in the session; when RequireAdmin returns
 * false, NotAuth has already been called.
 */
#include "utils/admin.hpp"

#include "core/session_keys.hpp"
#include "http/session.hpp"
#include "utils/resp/resp.hpp"

namespace utils {

bool IsAdmin(http::Context& ctx) {
  return ctx.HasSession() && ctx.GetSession().Get(core::kSessionAdmin) != nullptr;
}

bool RequireAdmin(http::Context& ctx) {
  if (IsAdmin(ctx)) return true;
  resp::NotAuth(ctx);
  return false;
}

}  // namespace utils
