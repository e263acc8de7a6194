#include "core/middleware.hpp"
#include "http/session.hpp"

namespace core {

http::Filter sessionMiddleware(const types::AppConfig& config) {
  return http::SessionFilter(std::make_shared<const http::CookieStore>(config.Session));
}

}  // namespace core
