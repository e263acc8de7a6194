#include <exception>

#include "core/middleware.hpp"
#include "http/context.hpp"
#include "logger/logger.hpp"
#include "utils/json.hpp"

namespace core {

http::Filter corsMiddleware(std::vector<std::string> allowed_origins) {
  TrustedOrigins trusted{std::move(allowed_origins), true};
  return [trusted = std::move(trusted)](http::Context& ctx,
                                        http::Next next) -> boost::asio::awaitable<void> {
    // With credentials allowed, echoing any origin would let every page read the
    // user's data; only trusted pages are told they may.
    if (auto origin = ctx.Header("Origin"); trusted.Contains(origin)) {
      ctx.SetHeader("Access-Control-Allow-Origin", origin);
      ctx.SetHeader("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE, UPDATE");
      ctx.SetHeader("Access-Control-Allow-Headers",
                    "Authorization, Content-Length, Content-Type, Quillon-TOKEN, ACCESS-KEY");
      ctx.SetHeader("Access-Control-Expose-Headers",
                    "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers");
      ctx.SetHeader("Access-Control-Max-Age", "172800");
      ctx.SetHeader("Access-Control-Allow-Credentials", "true");
    }
    // A preflight gets its answer here and still runs the chain; later writes append.
    if (ctx.Method() == "OPTIONS")
      ctx.Data(200, "application/json; charset=utf-8", wire::Encode(std::string("ok!")));
    if (auto failure = co_await RunCatching(std::move(next)))
      LOG_INFOF("Panic info is: {}", *failure);
  };
}

}  // namespace core
