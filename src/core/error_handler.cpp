#include <exception>

#include "core/middleware.hpp"
#include "handler/resp.hpp"
#include "http/context.hpp"
#include "logger/logger.hpp"
#include "types/texts.hpp"

namespace core {

boost::asio::awaitable<std::optional<std::string>> RunCatching(http::Next next) {
  try {
    co_await next();
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  } catch (...) {
    co_return std::string("unknown exception");
  }
  co_return std::nullopt;
}

boost::asio::awaitable<void> errorHandler(http::Context& ctx, http::Next next) {
  auto failure = co_await RunCatching(std::move(next));
  if (!failure) co_return;
  // The error line carries the one stack trace.
  LOG_ERRORF("panic: {}", *failure);
  resp::ERROR(ctx, types::text::kInternal);
}

}  // namespace core
