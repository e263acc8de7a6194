#pragma once
// The administrator mark of the cookie session.
#include "http/context.hpp"

namespace handler {

bool IsAdmin(http::Context& ctx);
// For admin-only operations: false, with the not-authorised envelope written, when
// the request carries no administrator mark.
bool RequireAdmin(http::Context& ctx);

}  // namespace handler
