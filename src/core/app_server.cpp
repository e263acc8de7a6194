/*
 * Builds the application object around the HTTP engine and feeds it its settings. The constructor
 * ties the shared state to the engine's event loop, Init hands limits and filters to the engine,
 * the two Load methods fill Upstream from settings texts, and ListenAndServe binds the address and
 * then blocks in the engine. Init and the loading have to come before serving. The constructor and
 * Init report a bad setting by throwing std::invalid_argument, the later steps by returning the
 * error text.
 */
#include "core/app_server.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "chat/chat_service.hpp"
#include "chat/provider/providers.hpp"
#include "chat/registry.hpp"
#include "chat/upstream/client.hpp"
#include "core/middleware.hpp"
#include "logger/logger.hpp"
#include "shared_state/shared_state.hpp"
#include "utils/json.hpp"

namespace core {
namespace {

// Never less than 1 ms, so that a tiny positive setting does not truncate to zero: 0.0004 s gives
// 1 ms, 2.5 s gives 2500 ms.
std::chrono::milliseconds Millis(double seconds) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::duration<double>(seconds)));
}

http::Limits HttpLimits(const types::HttpConfig& config) {
  return http::Limits{
      .read_timeout = Millis(config.ReadTimeout),
      .idle_timeout = Millis(config.IdleTimeout),
      .max_connections = static_cast<std::size_t>(config.MaxConnections),
      .max_connections_per_client = static_cast<std::size_t>(config.MaxConnectionsPerClient),
      .max_sockets = static_cast<std::size_t>(config.MaxSockets)};
}

}  // namespace

// Only a reference to config is kept, so the caller's record has to outlive the server.
AppServer::AppServer(const types::AppConfig& config, chat::Registry& chats)
    : AppConfig(config), Upstream{.api_url = {}, .proxy_url = config.ProxyURL}, Chats(chats) {
  // Engine is declared last but is already constructed when this body runs, so its io_context can
  // be used here.
  auto shared = shared_state::NewSharedState(config, Engine.Io().get_executor(),
                                             chat::SignalReceiverFor(chats));
  if (!shared) throw std::invalid_argument(shared.error());
  Shared = std::make_unique<shared_state::SharedState>(std::move(*shared));
}

AppServer::~AppServer() {
  // Sockets still registered and the Redis connections hold strands of the engine's
  // io_context, which goes first.
  Chats.ForgetSockets();
  // Members are destroyed in reverse order of declaration, so without this line Engine would go
  // before Shared.
  Shared.reset();
}

std::unique_ptr<AppServer> NewServer(const types::AppConfig& config, chat::Registry& chats) {
  return std::make_unique<AppServer>(config, chats);
}

void AppServer::Init(bool debug) {
  Engine.SetLimits(HttpLimits(AppConfig.Http));
  // Checked when the file was read; a record built in code is checked here.
  auto trusted = http::TrustedProxies::Parse(AppConfig.Http.TrustedProxies);
  if (!trusted) throw std::invalid_argument(trusted.error());
  Engine.SetTrustedProxies(std::move(*trusted));
  // 0 leaves the engine's own thread count in place.
  if (AppConfig.Http.Threads > 0) Engine.SetThreads(static_cast<unsigned>(AppConfig.Http.Threads));
  // Upstream answers are read on the thread of the socket they go to.
  Engine.SetThreadScope(chat::BindUpstreamLoop);
  const auto& allowed = AppConfig.Http.AllowedOrigins;
  if (debug) {
    LOG_INFOF("Enabled debug mode");
    Engine.Use(corsMiddleware(allowed));
  }
  Engine.Use(CrossSiteMiddleware(TrustedOrigins{allowed, debug}));
  Engine.Use(sessionMiddleware(AppConfig));
  Engine.Use(authorizeMiddleware(*this));
  Engine.Use(errorHandler);
}

std::expected<void, std::string> AppServer::LoadChatConfig(std::string_view config_json) {
  // Decoded into a local first: a text that fails leaves ChatConfig and Upstream as they were.
  types::ChatConfig loaded;
  if (auto decoded = wire::Decode(config_json, loaded); !decoded)
    return std::unexpected(decoded.error());
  ChatConfig = std::move(loaded);
  Upstream.api_url = ChatConfig.ApiURL;
  return {};
}

std::expected<void, std::string> AppServer::LoadProviders(std::string_view config_json) {
  auto providers = chat::provider::ParseProviders(config_json);
  if (!providers) return std::unexpected("the providers settings: " + providers.error());
  // Logged before the list is moved away below.
  for (const auto& p : *providers)
    LOG_INFO("provider ", p.Name, " (", p.Kind, ") at ", p.BaseUrl, " serves ", p.Models.size(),
             " model entries");
  Upstream.providers = std::move(*providers);
  return {};
}

std::expected<void, std::string> AppServer::ListenAndServe() {
  LOG_INFOF("http://{}", AppConfig.Listen);
  auto listened = Engine.Listen(AppConfig.Listen.empty() ? ":80" : AppConfig.Listen);
  if (!listened) return listened;
  return Engine.Serve();
}

}  // namespace core
