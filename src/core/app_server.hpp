#pragma once
// The application object: the configuration, the chat settings loaded at start and the
// HTTP engine. The chat state belongs to the registry; the server only lets go of its
// sockets before the engine ends.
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

namespace core {

class AppServer {
 public:
  // The registry outlives the server.
  AppServer(const types::AppConfig& config, chat::Registry& chats);
  ~AppServer();

  // Applies the [Http] limits and installs the filters; debug adds CORS.
  void Init(bool debug);
  // Decodes the "chat" settings text into ChatConfig and the upstream settings.
  std::expected<void, std::string> LoadChatConfig(std::string_view config_json);
  // Writes the "http://<Listen>" line, binds Listen (empty: ":80") and serves until the
  // listener fails or Stop() is called.
  std::expected<void, std::string> ListenAndServe();
  void Stop() { Engine.Stop(); }
  // Loads the "chat" settings row, then serves; returns only with an error (or after Stop).
  std::expected<void, std::string> Run(store::Mysql& db);

  const types::AppConfig& AppConfig;
  // Set before serving, read-only afterwards.
  types::ChatConfig ChatConfig;
  chat::UpstreamSettings Upstream;  // the address of ChatConfig, the proxy of AppConfig

  // The shared chat state, whose sockets hold parts of the engine's event loops.
  chat::Registry& Chats;

  // Last, so that its connections end before the state they use goes.
  http::Engine Engine;
};

std::unique_ptr<AppServer> NewServer(const types::AppConfig& config, chat::Registry& chats);

}  // namespace core
