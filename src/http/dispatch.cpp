/*
 * Takes one request from its path check to an answer. Dispatch looks up the handler, with the 404
 * one as fallback, and runs it behind the filters; a bad path or a slash redirect is answered
 * before any filter runs. An exception that leaves the chain becomes a report on stderr and status
 * 500.
 */
#include <fmt/format.h>

#include <boost/stacktrace.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <cstdio>
#include <exception>
#include <sstream>

#include "http/context.hpp"
#include "http/detail/core.hpp"

namespace http::detail {
namespace {

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

boost::asio::awaitable<void> NotFound(Context& ctx) {
  if (!ctx.Written()) ctx.Data(404, "text/plain", "404 page not found");
  co_return;
}
const Handler kNotFound = NotFound;

void Redirect(Context& ctx, const std::string& path) {
  // Encoded again: a decoded path may hold anything, line breaks included.
  std::string location = boost::urls::encode(path, boost::urls::pchars + '/');
  if (!ctx.RawQuery().empty()) location.append("?").append(ctx.RawQuery());
  // 307 makes the client repeat the same method and body, which 301 does not guarantee for a POST.
  ctx.Status(ctx.Method() == "GET" ? 301 : 307);
  ctx.SetHeader("Location", location);
}

// The engine's last line of defence; the program's own filters catch handler
// exceptions before they get here.
void Report(const Context& ctx, std::string_view what) {
  std::ostringstream trace;
  trace << boost::stacktrace::stacktrace();
  fmt::print(stderr, "[Recovery] panic recovered:\n{} {}\n{}\n{}\n", ctx.Method(), ctx.Path(), what,
             trace.str());
  std::fflush(stderr);
}

}  // namespace

boost::asio::awaitable<void> Core::Dispatch(Context& ctx) const {
  if (!ctx.PathValid()) {
    ctx.Data(400, kTextPlain, "400 Bad Request");
    co_return;
  }
  const Handler* handler = router.Find(ctx.Method(), ctx.Path());
  if (!handler) {
    if (auto target = router.TrailingSlashTarget(ctx.Method(), ctx.Path())) {
      Redirect(ctx, *target);
      co_return;
    }
    // Placed at the end of the chain, so the filters also see unmatched requests.
    handler = &kNotFound;
  }
  // Each Next points into this local, so it must live until the await below has ended.
  Chain chain{&filters, handler};
  std::string failure;
  try {
    co_await Next(chain, 0, ctx)();
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  Report(ctx, failure);
  ctx.Status(500);
}

}  // namespace http::detail
