#include "core/app_server.hpp"

#include <algorithm>
#include <chrono>

#include "core/middleware.hpp"
#include "logger/logger.hpp"
#include "utils/json.hpp"

namespace core {
namespace {

std::chrono::milliseconds Millis(double seconds) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::duration<double>(seconds)));
}

http::Limits HttpLimits(const types::HttpConfig& config) {
  return http::Limits{.read_timeout = Millis(config.ReadTimeout),
                      .idle_timeout = Millis(config.IdleTimeout),
                      .max_connections = static_cast<std::size_t>(config.MaxConnections)};
}

}  // namespace

AppServer::AppServer(const types::AppConfig& config) : AppConfig(config) {
  ChatContexts.reserve(16);
}

AppServer::~AppServer() {
  // Sockets still registered hold strands of the engine's io_context, which goes first.
  std::lock_guard guard(StateLock);
  ChatClients.clear();
  ReqCancelFunc.clear();
}

std::unique_ptr<AppServer> NewServer(const types::AppConfig& config) {
  return std::make_unique<AppServer>(config);
}

void AppServer::Init(bool debug) {
  Engine.SetLimits(HttpLimits(AppConfig.Http));
  const auto& allowed = AppConfig.Http.AllowedOrigins;
  if (debug) {
    LOG_INFOF("Enabled debug mode");
    Engine.Use(corsMiddleware(allowed));
  }
  Engine.Use(crossSiteMiddleware(TrustedOrigins{allowed, debug}));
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

std::optional<std::vector<types::Message>> AppServer::GetChatContext(const std::string& chat_id) {
  std::lock_guard guard(StateLock);
  auto it = ChatContexts.find(chat_id);
  if (it == ChatContexts.end()) return std::nullopt;
  return it->second;
}

void AppServer::SetChatContext(const std::string& chat_id, std::vector<types::Message> context) {
  std::lock_guard guard(StateLock);
  ChatContexts.insert_or_assign(chat_id, std::move(context));
}

void AppServer::RemoveChatContext(const std::string& chat_id) {
  std::lock_guard guard(StateLock);
  ChatContexts.erase(chat_id);
}

std::optional<types::ChatSession> AppServer::GetChatSession(const std::string& session_id) {
  std::lock_guard guard(StateLock);
  auto it = ChatSession.find(session_id);
  if (it == ChatSession.end()) return std::nullopt;
  return it->second;
}

void AppServer::PutChatSession(const std::string& session_id, types::ChatSession session) {
  std::lock_guard guard(StateLock);
  ChatSession.insert_or_assign(session_id, std::move(session));
}

void AppServer::RemoveChatSession(const std::string& session_id) {
  std::lock_guard guard(StateLock);
  ChatSession.erase(session_id);
}

std::shared_ptr<Client> AppServer::GetChatClient(const std::string& chat_id) {
  std::lock_guard guard(StateLock);
  auto it = ChatClients.find(chat_id);
  return it == ChatClients.end() ? nullptr : it->second;
}

void AppServer::PutChatClient(const std::string& chat_id, std::shared_ptr<Client> client) {
  std::shared_ptr<Client> previous;  // released after the lock
  std::lock_guard guard(StateLock);
  auto& slot = ChatClients[chat_id];
  previous = std::move(slot);
  slot = std::move(client);
}

void AppServer::RemoveChatClient(const std::string& chat_id) { TakeChatClient(chat_id); }

std::shared_ptr<Client> AppServer::TakeChatClient(const std::string& chat_id) {
  std::lock_guard guard(StateLock);
  auto it = ChatClients.find(chat_id);
  if (it == ChatClients.end()) return nullptr;
  auto client = std::move(it->second);
  ChatClients.erase(it);
  return client;
}

void AppServer::PutCancelFunc(const std::string& chat_id, std::function<void()> cancel,
                              uint64_t owner) {
  CancelEntry previous;
  std::lock_guard guard(StateLock);
  auto& slot = ReqCancelFunc[chat_id];
  previous = std::move(slot);
  slot = CancelEntry{std::move(cancel), owner};
}

void AppServer::RemoveCancelFunc(const std::string& chat_id) { TakeCancelFunc(chat_id); }

std::function<void()> AppServer::TakeCancelFunc(const std::string& chat_id,
                                                std::optional<uint64_t> owner) {
  std::lock_guard guard(StateLock);
  auto it = ReqCancelFunc.find(chat_id);
  if (it == ReqCancelFunc.end()) return {};
  if (owner && *owner != it->second.owner) return {};
  auto cancel = std::move(it->second.cancel);
  ReqCancelFunc.erase(it);
  return cancel;
}

void AppServer::AddSessionChat(const std::string& session_id, const std::string& chat_id) {
  std::lock_guard guard(StateLock);
  SessionChats[session_id].insert(chat_id);
}

std::set<std::string> AppServer::TakeSessionChats(const std::string& session_id) {
  std::lock_guard guard(StateLock);
  auto it = SessionChats.find(session_id);
  if (it == SessionChats.end()) return {};
  auto chats = std::move(it->second);
  SessionChats.erase(it);
  return chats;
}

}  // namespace core
