#pragma once
// The application object: configuration, HTTP engine, chat settings and the shared
// in-memory chat state behind one lock.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/client.hpp"
#include "core/types/app_config.hpp"
#include "core/types/chat_session.hpp"
#include "core/types/message.hpp"
#include "core/types/settings.hpp"
#include "http/engine.hpp"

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

  // Shared chat state. Each call holds StateLock for its one map operation only.
  std::optional<std::vector<types::Message>> GetChatContext(const std::string& chat_id);
  void SetChatContext(const std::string& chat_id, std::vector<types::Message> context);
  void RemoveChatContext(const std::string& chat_id);

  std::optional<types::ChatSession> GetChatSession(const std::string& session_id);
  void PutChatSession(const std::string& session_id, types::ChatSession session);
  void RemoveChatSession(const std::string& session_id);

  std::shared_ptr<Client> GetChatClient(const std::string& chat_id);
  void PutChatClient(const std::string& chat_id, std::shared_ptr<Client> client);
  void RemoveChatClient(const std::string& chat_id);
  // Removes and returns the client, for the caller to close outside the lock.
  std::shared_ptr<Client> TakeChatClient(const std::string& chat_id);

  // owner: the user whose socket started the prompt.
  void PutCancelFunc(const std::string& chat_id, std::function<void()> cancel, uint64_t owner = 0);
  void RemoveCancelFunc(const std::string& chat_id);
  // Removes and returns the cancel function, for the caller to run outside the lock.
  // With an owner, only that user's prompt is handed out.
  std::function<void()> TakeCancelFunc(const std::string& chat_id,
                                       std::optional<uint64_t> owner = std::nullopt);

  // Chats opened under a login session, so that its logout can close their sockets.
  void AddSessionChat(const std::string& session_id, const std::string& chat_id);
  std::set<std::string> TakeSessionChats(const std::string& session_id);

  const types::AppConfig& AppConfig;
  types::ChatConfig ChatConfig;  // set before serving, read-only afterwards

 private:
  std::mutex StateLock;
  std::unordered_map<std::string, std::vector<types::Message>> ChatContexts;
  std::unordered_map<std::string, types::ChatSession> ChatSession;
  std::unordered_map<std::string, std::shared_ptr<Client>> ChatClients;
  struct CancelEntry {
    std::function<void()> cancel;
    uint64_t owner = 0;
  };
  std::unordered_map<std::string, CancelEntry> ReqCancelFunc;
  std::unordered_map<std::string, std::set<std::string>> SessionChats;

 public:
  // Last, so that its connections end before the state they use goes.
  http::Engine Engine;
};

std::unique_ptr<AppServer> NewServer(const types::AppConfig& config);

}  // namespace core
