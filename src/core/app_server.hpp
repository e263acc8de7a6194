#pragma once
// The application object: configuration, HTTP engine, chat settings and the shared
// in-memory chat state.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chat/registry.hpp"
#include "http/engine.hpp"
#include "types/app_config.hpp"
#include "types/chat_session.hpp"
#include "types/settings.hpp"

namespace store {
class Mysql;
}

namespace core {

class AppServer {
 public:
  explicit AppServer(const types::AppConfig& config);
  ~AppServer();

  // Applies the [Http] limits and installs the filters; debug adds CORS.
  void Init(bool debug);
  // Decodes the "chat" settings text into ChatConfig.
  std::expected<void, std::string> LoadChatConfig(std::string_view config_json);
  // Writes the "http://<Listen>" line, binds Listen (empty: ":80") and serves until the
  // listener fails or Stop() is called.
  std::expected<void, std::string> ListenAndServe();
  void Stop() { Engine.Stop(); }
  // Loads the "chat" settings row, then serves; returns only with an error (or after Stop).
  std::expected<void, std::string> Run(store::Mysql& db);

  // Login sessions, as the login endpoint and the tools that stand in for it keep them.
  std::optional<types::ChatSession> GetChatSession(const std::string& session_id) {
    return Chats.FindSession(session_id);
  }
  void PutChatSession(const std::string& session_id, types::ChatSession session) {
    session.SessionId = session_id;
    Chats.AddSession(std::move(session));
  }

  const types::AppConfig& AppConfig;
  types::ChatConfig ChatConfig;  // set before serving, read-only afterwards

  // The shared chat state; before Engine, so that sockets still running when the engine
  // stops find it.
  chat::Registry Chats;

  // Last, so that its connections end before the state they use goes.
  http::Engine Engine;
};

std::unique_ptr<AppServer> NewServer(const types::AppConfig& config);

}  // namespace core
