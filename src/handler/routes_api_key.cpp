/*
 * Registers the API key routes on the app server's engine, holding the handler by reference.
 */
#include "handler/routes.hpp"

namespace handler {

void RegisterApiKeyRoutes(core::AppServer& app, ApiKeyHandler& h) {
  auto group = app.Engine.Group("/api/apikey/");
  group.POST("add", [&h](http::Context& c) { return h.Add(c); });
  group.GET("list", [&h](http::Context& c) { return h.List(c); });
}

}  // namespace handler
