#pragma once
// Every "/api/user/" endpoint: registration, login and its two marks, logout, the
// session query, the profile and the user list.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "handler/base_handler.hpp"
#include "handler/login_reply.hpp"
#include "http/context.hpp"
#include "types/settings.hpp"

namespace store {
class Mysql;
}
namespace utils {
class RegionSearcher;
}
namespace shared_state {
struct SharedState;
}

namespace handler {

class UserHandler : public BaseHandler {
 public:
  UserHandler(const types::AppConfig& config, chat::Registry& registry,
              shared_state::SharedState& shared, const types::ChatConfig& server_chat_config,
              std::shared_ptr<store::Mysql> db,
              std::shared_ptr<const utils::RegionSearcher> searcher);
  virtual ~UserHandler() = default;

  // POST {"username","password"}: a new account with every role and the server's
  // chat settings.
  boost::asio::awaitable<void> Register(http::Context& ctx);
  // Every account; administrators only.
  boost::asio::awaitable<void> List(http::Context& ctx);
  // POST {"username","password"}: the cookie login and a session id.
  boost::asio::awaitable<void> Login(http::Context& ctx);
  // Ends both marks of the session named by "Quillon-TOKEN" and its chat sockets.
  boost::asio::awaitable<void> Logout(http::Context& ctx);
  // The session named by "Quillon-TOKEN", when asked from its own address.
  boost::asio::awaitable<void> Session(http::Context& ctx);
  // The login user's account, and the change of its nickname, avatar and settings.
  boost::asio::awaitable<void> Profile(http::Context& ctx);
  boost::asio::awaitable<void> ProfileUpdate(http::Context& ctx);

  // The login answer's data as JSON text, made before the login leaves any mark.
  virtual std::expected<std::string, std::string> EncodeLoginReply(const LoginReply& reply) const;

  // The "chat" settings row, loaded before serving: a new account's defaults.
  const types::ChatConfig& server_chat_config_;
  std::shared_ptr<store::Mysql> db_;
  std::shared_ptr<const utils::RegionSearcher> searcher_;
  // The login sessions, the login throttle and the logout signal.
  shared_state::SharedState& shared_;
};

}  // namespace handler
