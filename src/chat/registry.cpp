#include "chat/registry.hpp"

#include <algorithm>
#include <utility>

#include "metrics/metrics.hpp"

namespace chat {

Registry::Registry(size_t context_cache_size) : contexts_(context_cache_size) {}

void Registry::AddSession(types::ChatSession session) {
  std::string id = session.SessionId;
  SessionEntry previous;  // released after the lock
  std::lock_guard guard(lock_);
  auto& slot = sessions_[std::move(id)];
  previous = std::exchange(slot, SessionEntry{std::move(session), {}});
  // A session id drawn again keeps the sockets the earlier login opened under it.
  slot.sockets = std::move(previous.sockets);
}

std::optional<types::ChatSession> Registry::FindSession(const std::string& session_id) {
  std::lock_guard guard(lock_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second.session;
}

std::vector<std::shared_ptr<Client>> Registry::EndSession(const std::string& session_id) {
  std::vector<std::shared_ptr<Client>> clients;
  std::lock_guard guard(lock_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return clients;
  for (SocketId id : it->second.sockets) {
    // The entry stays until its own socket ends; only the connection is handed out.
    if (auto socket = sockets_.find(id); socket != sockets_.end() && socket->second.client)
      clients.push_back(socket->second.client);
  }
  sessions_.erase(it);
  return clients;
}

std::optional<Registry::Socket> Registry::OpenSocket(const std::string& session_id,
                                                     const ChatKey& chat,
                                                     std::shared_ptr<Client> client) {
  std::lock_guard guard(lock_);
  auto session = sessions_.find(session_id);
  if (session == sessions_.end() || session->second.session.UserId != chat.user)
    return std::nullopt;
  const SocketId id = next_socket_++;
  sockets_.emplace(id, SocketEntry{chat, session_id, std::move(client), {}});
  chat_sockets_[chat].push_back(id);
  session->second.sockets.insert(id);
  metrics::ChatSocketOpened();
  return Socket(*this, id);
}

size_t Registry::OpenSockets(const ChatKey& chat) {
  std::lock_guard guard(lock_);
  auto it = chat_sockets_.find(chat);
  return it == chat_sockets_.end() ? 0 : it->second.size();
}

void Registry::closeSocket(SocketId id) {
  SocketEntry entry;  // released after the lock
  std::lock_guard guard(lock_);
  auto it = sockets_.find(id);
  if (it == sockets_.end()) return;
  entry = std::move(it->second);
  sockets_.erase(it);
  metrics::ChatSocketClosed();
  if (auto chat = chat_sockets_.find(entry.chat); chat != chat_sockets_.end()) {
    std::erase(chat->second, id);
    if (chat->second.empty()) chat_sockets_.erase(chat);
  }
  if (auto session = sessions_.find(entry.session_id); session != sessions_.end())
    session->second.sockets.erase(id);
}

void Registry::beginPrompt(SocketId id, CancelFunc cancel) {
  CancelFunc previous;  // released after the lock
  std::lock_guard guard(lock_);
  auto it = sockets_.find(id);
  if (it == sockets_.end()) return;
  previous = std::exchange(it->second.cancel, std::move(cancel));
}

std::vector<CancelFunc> Registry::StopPrompts(const ChatKey& chat) {
  std::vector<CancelFunc> cancels;
  std::lock_guard guard(lock_);
  auto it = chat_sockets_.find(chat);
  if (it == chat_sockets_.end()) return cancels;
  for (SocketId id : it->second) {
    auto& cancel = sockets_.at(id).cancel;
    if (cancel) cancels.push_back(std::exchange(cancel, {}));
  }
  return cancels;
}

std::vector<CancelFunc> Registry::StopPromptsOfEveryUser(const std::string& chat_id) {
  std::vector<CancelFunc> cancels;
  std::lock_guard guard(lock_);
  for (auto& [id, entry] : sockets_) {
    if (entry.chat.chat == chat_id && entry.cancel)
      cancels.push_back(std::exchange(entry.cancel, {}));
  }
  return cancels;
}

std::optional<std::vector<types::Message>> Registry::FindContext(const ChatKey& chat) {
  ContextStore::Shared found;
  {
    std::lock_guard guard(lock_);
    found = contexts_.Find(chat);
  }
  if (!found) return std::nullopt;
  return *found;
}

void Registry::StoreContext(const ChatKey& chat, std::vector<types::Message> context) {
  auto shared = std::make_shared<const ContextStore::Context>(std::move(context));
  std::vector<ContextStore::Shared> released;
  std::lock_guard guard(lock_);
  released = contexts_.Put(chat, std::move(shared));
}

bool Registry::CutContext(const ChatKey& chat, size_t keep) {
  ContextStore::Shared stored;
  {
    std::lock_guard guard(lock_);
    stored = contexts_.Find(chat);
  }
  if (!stored || stored->size() <= keep) return false;
  auto cut = std::make_shared<const ContextStore::Context>(stored->end() - keep, stored->end());
  std::vector<ContextStore::Shared> released;
  std::lock_guard guard(lock_);
  // Stored again only if no answer replaced the context meanwhile.
  if (contexts_.Find(chat) != stored) return false;
  released = contexts_.Put(chat, std::move(cut));
  return true;
}

void Registry::DropContext(const ChatKey& chat) {
  ContextStore::Shared dropped;
  std::lock_guard guard(lock_);
  dropped = contexts_.Erase(chat);
}

void Registry::ForgetSockets() {
  std::unordered_map<SocketId, SocketEntry> sockets;
  std::lock_guard guard(lock_);
  sockets = std::move(sockets_);
  sockets_.clear();
  metrics::ChatSocketsForgotten(sockets.size());
  chat_sockets_.clear();
  for (auto& [id, session] : sessions_) session.sockets.clear();
}

Registry::Socket::Socket(Socket&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), id_(std::exchange(other.id_, 0)) {}

Registry::Socket& Registry::Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Registry::Socket::~Socket() { release(); }

void Registry::Socket::BeginPrompt(CancelFunc cancel) {
  if (registry_) registry_->beginPrompt(id_, std::move(cancel));
}

void Registry::Socket::release() {
  if (registry_) std::exchange(registry_, nullptr)->closeSocket(id_);
}

}  // namespace chat
