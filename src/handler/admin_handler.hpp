#pragma once
// Administrator sign-in and sign-out against the configured manager credentials.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "handler/base_handler.hpp"
#include "http/context.hpp"

namespace shared_state {
class LoginAttempts;
}

namespace handler {

class AdminHandler : public BaseHandler {
 public:
  // `attempts`: the administrator's own counts of failed sign-ins; it outlives the handler.
  AdminHandler(const types::AppConfig& config, chat::Registry& registry,
               shared_state::LoginAttempts& attempts)
      : BaseHandler{registry, config}, attempts_(attempts) {}

  // POST {"username","password"}: sets the administrator mark on a match.
  boost::asio::awaitable<void> Login(http::Context& ctx);
  // Removes the administrator mark.
  boost::asio::awaitable<void> Logout(http::Context& ctx);

  shared_state::LoginAttempts& attempts_;
};

}  // namespace handler
