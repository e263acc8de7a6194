/*
 * Registers the configuration routes on the app server's engine; the lambdas borrow the handler,
 * which must outlive them.
 */
#include "handler/routes.hpp"

namespace handler {

void RegisterConfigRoutes(core::AppServer& app, ConfigHandler& h) {
  auto group = app.Engine.Group("/api/config/");
  group.POST("update", [&h](http::Context& c) { return h.Update(c); });
  group.GET("get", [&h](http::Context& c) { return h.Get(c); });
  group.GET("models", [&h](http::Context& c) { return h.AllGptModels(c); });
}

}  // namespace handler
