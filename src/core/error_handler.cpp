#include <boost/stacktrace.hpp>
#include <cstdio>
#include <exception>
#include <iostream>

#include "core/middleware.hpp"
#include "http/context.hpp"
#include "logger/logger.hpp"
#include "utils/resp/resp.hpp"

namespace core {

boost::asio::awaitable<void> errorHandler(http::Context& ctx, http::Next next) {
  std::string failure;
  try {
    co_await next();
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  LOG_ERRORF("panic: {}\n", failure);
  std::cerr << boost::stacktrace::stacktrace() << std::flush;
  resp::ERROR(ctx, "系统开小差了");
}

}  // namespace core
