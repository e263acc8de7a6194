/*
 * Registers the administrator routes on the app server's engine; the handler must outlive them.
 */
#include "handler/routes.hpp"

namespace handler {

void RegisterAdminRoutes(core::AppServer& app, AdminHandler& h) {
  auto group = app.Engine.Group("/api/admin/");
  group.POST("login", [&h](http::Context& c) { return h.Login(c); });
  group.GET("logout", [&h](http::Context& c) { return h.Logout(c); });
}

}  // namespace handler
