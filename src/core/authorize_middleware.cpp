/*
 * Lets a request pass if its path is open or its session holds a user id or an admin entry;
 * otherwise NotAuth answers it.
 */
#include <array>
#include <string_view>

#include "core/middleware.hpp"
#include "handler/resp.hpp"
#include "handler/session_keys.hpp"
#include "http/context.hpp"
#include "http/session.hpp"

namespace core {
namespace {

// Compared with the decoded path exactly, letter case included.
constexpr std::array<std::string_view, 3> kOpenPaths = {"/api/user/login", "/api/user/register",
                                                        "/api/admin/login"};

bool IsOpen(std::string_view path) {
  for (auto open : kOpenPaths)
    if (path == open) return true;
  return false;
}

}  // namespace

http::Filter authorizeMiddleware(AppServer&) {
  return [](http::Context& ctx, http::Next next) -> boost::asio::awaitable<void> {
    if (!IsOpen(ctx.Path())) {
      auto& session = ctx.GetSession();
      // Either key is enough; which of the two a route needs is not decided here.
      if (!session.Get(handler::kSessionUserId) && !session.Get(handler::kSessionAdmin)) {
        resp::NotAuth(ctx);
        // next is not called, so the request goes no further down the chain.
        co_return;
      }
    }
    co_await next();
  };
}

}  // namespace core
