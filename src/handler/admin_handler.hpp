#pragma once
// Administrator sign-in and sign-out against the configured manager credentials.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "handler/base_handler.hpp"
#include "http/context.hpp"
#include "utils/login_throttle.hpp"

namespace handler {

class AdminHandler : public BaseHandler {
 public:
  AdminHandler(const types::AppConfig& config, chat::Registry& registry)
      : BaseHandler{registry, config} {}

  // POST {"username","password"}: sets the administrator mark on a match.
  boost::asio::awaitable<void> Login(http::Context& ctx);
  // Removes the administrator mark.
  boost::asio::awaitable<void> Logout(http::Context& ctx);

  utils::LoginThrottle throttle;
};

}  // namespace handler
