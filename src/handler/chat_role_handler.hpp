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

  // Every role, or with "user_id" the roles granted to that user.
  boost::asio::awaitable<void> List(http::Context& ctx);
  // Not routed: stores a role sent as a view record.
  boost::asio::awaitable<void> Add(http::Context& ctx);
  // Not routed; they answer nothing.
  boost::asio::awaitable<void> Get(http::Context& ctx);
  boost::asio::awaitable<void> Update(http::Context& ctx);

  service::ChatRoleService& service_;
};

}  // namespace handler
