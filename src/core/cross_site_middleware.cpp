#include <array>
#include <boost/beast/core/string.hpp>
#include <string_view>

#include "core/middleware.hpp"
#include "handler/resp.hpp"
#include "http/context.hpp"
#include "http/origin.hpp"
#include "types/texts.hpp"

namespace core {
namespace {

// GET endpoints that delete or end something: a cross-site link or navigation, which
// a Lax cookie accompanies, must not reach them.
constexpr std::array<std::string_view, 5> kChangingGets = {"/api/chat/remove", "/api/chat/clear",
                                                           "/api/user/logout", "/api/admin/logout",
                                                           "/api/chat/stop"};

bool ChangesState(const http::Context& ctx) {
  if (ctx.Method() == "POST") return true;
  if (ctx.Method() != "GET") return false;
  for (auto path : kChangingGets)
    if (ctx.Path() == path) return true;
  return false;
}

bool Refused(const http::Context& ctx, const TrustedOrigins& trusted) {
  std::string_view origin = ctx.Header("Origin");
  if (!origin.empty() &&
      (http::OriginMatchesHost(origin, ctx.Header("Host")) || trusted.Contains(origin)))
    return false;
  std::string_view site = ctx.Header("Sec-Fetch-Site");
  if (boost::beast::iequals(site, "cross-site")) return true;
  // A foreign Origin, unless the browser itself vouches for the same origin: a proxy in
  // front may have replaced the Host header.
  return !origin.empty() && !boost::beast::iequals(site, "same-origin");
}

}  // namespace

http::Filter CrossSiteMiddleware(TrustedOrigins trusted) {
  return [trusted = std::move(trusted)](http::Context& ctx,
                                        http::Next next) -> boost::asio::awaitable<void> {
    if (ChangesState(ctx) && Refused(ctx, trusted)) {
      resp::ERROR(ctx, types::text::kCrossSiteRefused);
      co_return;
    }
    co_await next();
  };
}

}  // namespace core
