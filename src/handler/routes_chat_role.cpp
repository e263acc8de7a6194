#include "handler/routes.hpp"

namespace handler {

// Add, Get and Update stay unrouted.
void RegisterChatRoleRoutes(core::AppServer& app, ChatRoleHandler& h) {
  auto group = app.Engine.Group("/api/chat/role/");
  group.GET("list", [&h](http::Context& c) { return h.List(c); });
}

}  // namespace handler
