/*
 * Binds URL paths to handler methods, one function per handler class. Each function opens a group
 * for a path prefix and adds routes relative to it. The lambdas hold the handlers by reference, so
 * a handler must outlive the engine that may still call it.
 */
#include "handler/routes.hpp"

namespace handler {

void RegisterAdminRoutes(http::Engine& engine, AdminHandler& h) {
  auto group = engine.Group("/api/admin/");
  // The path is the prefix and the name joined: /api/admin/login. The lambda is no coroutine
  // itself; it hands back the handler's awaitable, which does not depend on the lambda's capture.
  group.POST("login", [&h](http::Context& c) { return h.Login(c); });
  group.GET("logout", [&h](http::Context& c) { return h.Logout(c); });
}

// Add, Get and Update stay unrouted.
void RegisterChatRoleRoutes(http::Engine& engine, ChatRoleHandler& h) {
  auto group = engine.Group("/api/chat/role/");
  group.GET("list", [&h](http::Context& c) { return h.List(c); });
  // The extra "own/" level separates changes to the login user's own roles from the shared
  // catalogue under "list".
  group.POST("own/save", [&h](http::Context& c) { return h.SaveOwn(c); });
  group.POST("own/remove", [&h](http::Context& c) { return h.RemoveOwn(c); });
}

void RegisterUserRoutes(http::Engine& engine, UserHandler& h) {
  auto group = engine.Group("/api/user/");
  group.POST("register", [&h](http::Context& c) { return h.Register(c); });
  group.GET("list", [&h](http::Context& c) { return h.List(c); });
  group.POST("login", [&h](http::Context& c) { return h.Login(c); });
  group.GET("logout", [&h](http::Context& c) { return h.Logout(c); });
  group.GET("session", [&h](http::Context& c) { return h.Session(c); });
  group.GET("profile", [&h](http::Context& c) { return h.Profile(c); });
  group.POST("profile/update", [&h](http::Context& c) { return h.ProfileUpdate(c); });
}

void RegisterChatRoutes(http::Engine& engine, ChatHandler& h) {
  auto group = engine.Group("/api/chat/");
  // Accepts every method that Any covers, unlike the other routes here, which are bound to one
  // method.
  group.Any("new", [&h](http::Context& c) { return h.ChatHandle(c); });
  group.GET("list", [&h](http::Context& c) { return h.List(c); });
  group.POST("update", [&h](http::Context& c) { return h.Update(c); });
  group.GET("remove", [&h](http::Context& c) { return h.Remove(c); });
  group.GET("history", [&h](http::Context& c) { return h.History(c); });
  group.GET("clear", [&h](http::Context& c) { return h.Clear(c); });
  group.GET("tokens", [&h](http::Context& c) { return h.Tokens(c); });
  // Shares its path with the GET route above; the method decides between Tokens and TokensOfBody.
  group.POST("tokens", [&h](http::Context& c) { return h.TokensOfBody(c); });
  group.GET("limits", [&h](http::Context& c) { return h.Limits(c); });
  group.GET("stop", [&h](http::Context& c) { return h.StopGenerate(c); });
  group.POST("truncate", [&h](http::Context& c) { return h.Truncate(c); });
  group.POST("search", [&h](http::Context& c) { return h.Search(c); });
  group.GET("export", [&h](http::Context& c) { return h.Export(c); });
  // The body limit below names this route by its full path, so renaming one means renaming both.
  group.POST("import", [&h](http::Context& c) { return h.Import(c); });
  // An exported document of many chats is larger than an ordinary request.
  engine.AllowBody("/api/chat/import", ChatHandler::kLargestImport);
  // With the settings, but it asks the upstream, which this handler reaches.
  engine.Group("/api/config/").GET("upstream-models", [&h](http::Context& c) {
    return h.UpstreamModels(c);
  });
}

void RegisterApiKeyRoutes(http::Engine& engine, ApiKeyHandler& h) {
  auto group = engine.Group("/api/apikey/");
  group.POST("add", [&h](http::Context& c) { return h.Add(c); });
  group.GET("list", [&h](http::Context& c) { return h.List(c); });
}

// RegisterChatRoutes also adds a route under this prefix, upstream-models, so a new name here must
// not clash with that one.
void RegisterConfigRoutes(http::Engine& engine, ConfigHandler& h) {
  auto group = engine.Group("/api/config/");
  // No rights are attached to the routes: Update demands the administrator itself, and Get answers
  // other users with secrets blanked. A new handler must make its own check.
  group.POST("update", [&h](http::Context& c) { return h.Update(c); });
  group.GET("get", [&h](http::Context& c) { return h.Get(c); });
  group.GET("models", [&h](http::Context& c) { return h.AllGptModels(c); });
}

}  // namespace handler
