#include "handler/chat_handler.hpp"

#include "chat/upstream/client.hpp"
#include "store/mysql/mysql.hpp"

namespace handler {

ChatHandler::ChatHandler(const types::AppConfig& config, core::AppServer& app,
                         std::shared_ptr<store::Mysql> db,
                         std::unique_ptr<chat::UpstreamClient> upstream)
    : BaseHandler{app, config}, db(std::move(db)), upstream(std::move(upstream)) {}

ChatHandler::~ChatHandler() = default;

std::expected<std::unique_ptr<ChatHandler>, std::string> NewChatHandler(
    const types::AppConfig& config, core::AppServer& app, std::shared_ptr<store::Mysql> db) {
  const auto& limits = config.Upstream;
  auto upstream = chat::NewUpstreamClient({.connect = std::chrono::seconds(limits.ConnectTimeout),
                                           .header = std::chrono::seconds(limits.HeaderTimeout),
                                           .stall = std::chrono::seconds(limits.StallTimeout)});
  if (!upstream) return std::unexpected(upstream.error());
  return std::make_unique<ChatHandler>(config, app, std::move(db), std::move(*upstream));
}

void RegisterChatRoutes(core::AppServer& app, ChatHandler& h) {
  auto group = app.Engine.Group("/api/chat/");
  group.Any("new", [&h](http::Context& c) { return h.ChatHandle(c); });
  group.GET("list", [&h](http::Context& c) { return h.List(c); });
  group.POST("update", [&h](http::Context& c) { return h.Update(c); });
  group.GET("remove", [&h](http::Context& c) { return h.Remove(c); });
  group.GET("history", [&h](http::Context& c) { return h.History(c); });
  group.GET("clear", [&h](http::Context& c) { return h.Clear(c); });
  group.GET("tokens", [&h](http::Context& c) { return h.Tokens(c); });
  group.GET("stop", [&h](http::Context& c) { return h.StopGenerate(c); });
}

}  // namespace handler
