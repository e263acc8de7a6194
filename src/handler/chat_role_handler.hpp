#pragma once
// The chat role catalogue as the front end sees it.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "handler/base_handler.hpp"
#include "http/context.hpp"

namespace service {
class ChatRoleService;
}

namespace handler {

class ChatRoleHandler : public BaseHandler {
 public:
  ChatRoleHandler(const types::AppConfig& config, chat::Registry& registry,
                  service::ChatRoleService& service)
      : BaseHandler{registry, config}, service_(service) {}

  // Every shared role, or with "user_id" the shared roles granted to that user, followed by
  // the login user's own roles when user_id is the login user's.
  boost::asio::awaitable<void> List(http::Context& ctx);
  // A role of the login user's own: made (id 0) or changed; and removed.
  boost::asio::awaitable<void> SaveOwn(http::Context& ctx);
  boost::asio::awaitable<void> RemoveOwn(http::Context& ctx);
  // Not routed: stores a role sent as a view record.
  boost::asio::awaitable<void> Add(http::Context& ctx);
  // Not routed; they answer nothing.
  boost::asio::awaitable<void> Get(http::Context& ctx);
  boost::asio::awaitable<void> Update(http::Context& ctx);

  service::ChatRoleService& service_;
};

}  // namespace handler
