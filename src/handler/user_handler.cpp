#include "handler/user_handler.hpp"

#include "store/mysql/mysql.hpp"
#include "utils/region/searcher.hpp"

namespace handler {

UserHandler::UserHandler(const types::AppConfig& config, core::AppServer& app,
                         std::shared_ptr<store::Mysql> db,
                         std::shared_ptr<const utils::RegionSearcher> searcher)
    : BaseHandler{app, config}, db(std::move(db)), searcher(std::move(searcher)) {}

std::unique_ptr<UserHandler> NewUserHandler(const types::AppConfig& config, core::AppServer& app,
                                            std::shared_ptr<store::Mysql> db,
                                            std::shared_ptr<const utils::RegionSearcher> searcher) {
  return std::make_unique<UserHandler>(config, app, std::move(db), std::move(searcher));
}

void RegisterUserRoutes(core::AppServer& app, UserHandler& h) {
  auto group = app.Engine.Group("/api/user/");
  group.POST("register", [&h](http::Context& c) { return h.Register(c); });
  group.GET("list", [&h](http::Context& c) { return h.List(c); });
  group.POST("login", [&h](http::Context& c) { return h.Login(c); });
  group.GET("logout", [&h](http::Context& c) { return h.Logout(c); });
  group.GET("session", [&h](http::Context& c) { return h.Session(c); });
  group.GET("profile", [&h](http::Context& c) { return h.Profile(c); });
  group.POST("profile/update", [&h](http::Context& c) { return h.ProfileUpdate(c); });
}

}  // namespace handler
