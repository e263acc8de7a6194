#include "core/app_server.hpp"

#include "core/middleware.hpp"
#include "logger/logger.hpp"
#include "utils/json.hpp"

namespace core {

AppServer::AppServer(const types::AppConfig& config)
    : AppConfig(config), Chats(static_cast<size_t>(config.Chat.ContextCacheSize)) {}

AppServer::~AppServer() {
  // Sockets still registered hold strands of the engine's io_context, which goes first.
  Chats.ForgetSockets();
}

std::unique_ptr<AppServer> NewServer(const types::AppConfig& config) {
  return std::make_unique<AppServer>(config);
}

void AppServer::Init(bool debug) {
  if (debug) {
    LOG_INFOF("Enabled debug mode");
    Engine.Use(corsMiddleware());
  }
  Engine.Use(sessionMiddleware(AppConfig));
  Engine.Use(authorizeMiddleware(*this));
  Engine.Use(errorHandler);
}

std::expected<void, std::string> AppServer::LoadChatConfig(std::string_view config_json) {
  types::ChatConfig loaded;
  if (auto decoded = wire::Decode(config_json, loaded); !decoded)
    return std::unexpected(decoded.error());
  ChatConfig = std::move(loaded);
  return {};
}

std::expected<void, std::string> AppServer::ListenAndServe() {
  LOG_INFOF("http://{}", AppConfig.Listen);
  auto listened = Engine.Listen(AppConfig.Listen.empty() ? ":80" : AppConfig.Listen);
  if (!listened) return listened;
  return Engine.Serve();
}

}  // namespace core
