#pragma once
// The application object: the configuration, the chat settings loaded at start, the
// state shared with other instances and the HTTP engine. The chat sockets belong to the
// registry; the server only lets go of them before the engine ends.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "chat/upstream_settings.hpp"
#include "http/engine.hpp"
#include "types/app_config.hpp"
#include "types/settings.hpp"

namespace chat {
class Registry;
}
namespace store {
class Mysql;
}
namespace shared_state {
struct SharedState;
}

namespace core {

class AppServer {
 public:
  // The registry outlives the server. A [Redis] address the configuration loader would
  // refuse throws std::invalid_argument.
  AppServer(const types::AppConfig& config, chat::Registry& chats);
  ~AppServer();

  // Applies the [Http] limits and installs the filters; debug adds CORS.
  void Init(bool debug);
  // Decodes the "chat" settings text into ChatConfig and the upstream settings.
  std::expected<void, std::string> LoadChatConfig(std::string_view config_json);
  // Decodes and checks the "providers" settings text into the upstream settings.
  std::expected<void, std::string> LoadProviders(std::string_view config_json);
  // Writes the "http://<Listen>" line, binds Listen (empty: ":80") and serves until the
  // listener fails or Stop() is called.
  std::expected<void, std::string> ListenAndServe();
  void Stop() { Engine.Stop(); }
  // Loads the "chat" settings row and the "providers" row if there is one, then serves; returns
  // only with an error (or after Stop).
  std::expected<void, std::string> Run(store::Mysql& db);

  const types::AppConfig& AppConfig;
  // Set before serving, read-only afterwards.
  types::ChatConfig ChatConfig;
  // The address of ChatConfig, the providers, the proxy of AppConfig.
  chat::UpstreamSettings Upstream;

  // This instance's chat sockets, which hold parts of the engine's event loops.
  chat::Registry& Chats;
  // Sessions, contexts, login counts and signals, in memory or in Redis; its Redis
  // connections run on the engine's first loop, so it goes before the engine.
  std::unique_ptr<shared_state::SharedState> Shared;

  // Last, so that its connections end before the state they use goes.
  http::Engine Engine;
};

std::unique_ptr<AppServer> NewServer(const types::AppConfig& config, chat::Registry& chats);

}  // namespace core
