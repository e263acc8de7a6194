/*
 * Keeps an in-memory index of open chat sockets, with side maps that find them by session and by
 * chat and count them per user. OpenSocket enters a socket in all of these under one lock and
 * returns a Socket handle; the handle reports prompts starting and ending, and its destruction
 * leads to CloseSocket, which takes the entry out again. Clients and stop functions leave the maps
 * under the lock but are called or destroyed after it, since their code could come back into the
 * registry and the mutex is not recursive.
 */
#include "chat/registry.hpp"

#include <algorithm>
#include <utility>

#include "metrics/metrics.hpp"

namespace chat {

std::vector<std::shared_ptr<Client>> Registry::EndSession(const std::string& session_id) {
  std::vector<std::shared_ptr<Client>> clients;
  const auto now = Clock::now();
  std::lock_guard guard(lock_);
  ForgetOldEndedSessions(now);
  // Marking the session and collecting its sockets happen under one lock, so a concurrent opening
  // is either refused or among the sockets returned. A repeated logout keeps the first time and
  // adds no second queue entry.
  if (ended_.insert(session_id).second) ended_order_.emplace_back(now, session_id);
  auto it = session_sockets_.find(session_id);
  if (it == session_sockets_.end()) return clients;
  for (SocketId id : it->second) {
    // The entry stays until its own socket ends; only the connection is handed out.
    if (auto socket = sockets_.find(id); socket != sockets_.end() && socket->second.client)
      clients.push_back(socket->second.client);
  }
  session_sockets_.erase(it);
  return clients;
}

// A limit of zero or less becomes 1; a negative one would otherwise turn into a huge unsigned
// number.
Registry::Registry(int64_t max_sockets_per_user)
    : max_sockets_per_user_(static_cast<std::size_t>(std::max<int64_t>(1, max_sockets_per_user))) {}

std::expected<Registry::Socket, Registry::Refusal> Registry::OpenSocket(
    const std::string& session_id, const types::ChatKey& chat, std::shared_ptr<Client> client) {
  const auto now = Clock::now();
  std::lock_guard guard(lock_);
  ForgetOldEndedSessions(now);
  if (ended_.contains(session_id)) return std::unexpected(Refusal::SessionEnded);
  // The lookup creates a zero count for a new user. As the limit is at least 1, such a count is
  // not refused, so a refusal leaves no empty entry behind.
  auto& held = user_sockets_[chat.user];
  if (held >= max_sockets_per_user_) return std::unexpected(Refusal::TooManySockets);
  ++held;
  // Ids are not reused, even after ForgetSockets, so an old handle cannot touch a newer socket's
  // entry.
  const SocketId id = next_socket_++;
  sockets_.emplace(id, SocketEntry{chat, session_id, std::move(client), {}});
  chat_sockets_[chat].push_back(id);
  session_sockets_[session_id].insert(id);
  metrics::ChatSocketOpened();
  return Socket(*this, id);
}

void Registry::ForgetOldEndedSessions(Clock::time_point now) {
  // Ids are dropped from the front until one is still young enough; the queue and the set must
  // lose the same id together.
  while (!ended_order_.empty() && now - ended_order_.front().first > kEndedSessionMemory) {
    ended_.erase(ended_order_.front().second);
    ended_order_.pop_front();
  }
}

size_t Registry::OpenSockets(const types::ChatKey& chat) {
  std::lock_guard guard(lock_);
  auto it = chat_sockets_.find(chat);
  return it == chat_sockets_.end() ? 0 : it->second.size();
}

void Registry::CloseSocket(SocketId id) {
  // Declared before the guard, hence destroyed after it: the client and the stop function may run
  // destructors of their own.
  SocketEntry entry;  // released after the lock
  std::lock_guard guard(lock_);
  auto it = sockets_.find(id);
  // After ForgetSockets a remaining handle finds no entry here, and the counts must not be lowered
  // a second time.
  if (it == sockets_.end()) return;
  entry = std::move(it->second);
  sockets_.erase(it);
  metrics::ChatSocketClosed();
  // The decrement is part of the condition: going from 2 to 1 keeps the user's entry, from 1 to 0
  // erases it.
  if (auto user = user_sockets_.find(entry.chat.user);
      user != user_sockets_.end() && --user->second == 0)
    user_sockets_.erase(user);
  if (auto chat = chat_sockets_.find(entry.chat); chat != chat_sockets_.end()) {
    std::erase(chat->second, id);
    if (chat->second.empty()) chat_sockets_.erase(chat);
  }
  // EndSession may already have erased the session's set, so its absence is normal.
  if (auto session = session_sockets_.find(entry.session_id); session != session_sockets_.end()) {
    session->second.erase(id);
    if (session->second.empty()) session_sockets_.erase(session);
  }
}

void Registry::BeginSocketPrompt(SocketId id, CancelFunc cancel) {
  CancelFunc previous;  // released after the lock
  std::lock_guard guard(lock_);
  auto it = sockets_.find(id);
  if (it == sockets_.end()) return;
  previous = std::exchange(it->second.cancel, std::move(cancel));
  it->second.running = true;
}

void Registry::EndSocketPrompt(SocketId id) {
  std::lock_guard guard(lock_);
  // Only the flag changes; the stop function stays in the entry.
  if (auto it = sockets_.find(id); it != sockets_.end()) it->second.running = false;
}

bool Registry::PromptRunning(const types::ChatKey& chat) {
  std::lock_guard guard(lock_);
  auto it = chat_sockets_.find(chat);
  if (it == chat_sockets_.end()) return false;
  // at() relies on the ids in chat_sockets_ being present in sockets_, which holds because both
  // change under the same lock.
  for (SocketId id : it->second)
    if (sockets_.at(id).running) return true;
  return false;
}

std::vector<CancelFunc> Registry::StopPrompts(const types::ChatKey& chat) {
  std::vector<CancelFunc> cancels;
  std::lock_guard guard(lock_);
  auto it = chat_sockets_.find(chat);
  if (it == chat_sockets_.end()) return cancels;
  for (SocketId id : it->second) {
    auto& cancel = sockets_.at(id).cancel;
    // The exchange leaves an empty function, so a second stop gets nothing for the same prompt,
    // while `running` stays set until the prompt ends.
    if (cancel) cancels.push_back(std::exchange(cancel, {}));
  }
  return cancels;
}

std::vector<CancelFunc> Registry::StopPromptsOfEveryUser(const std::string& chat_id) {
  std::vector<CancelFunc> cancels;
  std::lock_guard guard(lock_);
  // Walks all sockets, because chat_sockets_ is keyed by user and chat together and cannot be
  // searched by chat id alone.
  for (auto& [id, entry] : sockets_) {
    if (entry.chat.chat == chat_id && entry.cancel)
      cancels.push_back(std::exchange(entry.cancel, {}));
  }
  return cancels;
}

void Registry::ForgetSockets() {
  std::unordered_map<SocketId, SocketEntry> sockets;
  std::lock_guard guard(lock_);
  // Moved into a local declared before the guard, so the clients are released once the lock is
  // free.
  sockets = std::move(sockets_);
  sockets_.clear();
  metrics::ChatSocketsForgotten(sockets.size());
  chat_sockets_.clear();
  session_sockets_.clear();
  user_sockets_.clear();
}

// The source is left with a null registry, so its destructor removes nothing.
Registry::Socket::Socket(Socket&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), id_(std::exchange(other.id_, 0)) {}

Registry::Socket& Registry::Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The entry held so far is closed before the other is taken over; without the self-check,
    // assigning a handle to itself would close its own socket.
    Release();
    registry_ = std::exchange(other.registry_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Registry::Socket::~Socket() { Release(); }

void Registry::Socket::BeginPrompt(CancelFunc cancel) {
  if (registry_) registry_->BeginSocketPrompt(id_, std::move(cancel));
}

void Registry::Socket::EndPrompt() {
  if (registry_) registry_->EndSocketPrompt(id_);
}

void Registry::Socket::Release() {
  // The pointer is cleared before the call, so a second Release does nothing. The handle keeps a
  // plain pointer, so the registry must outlive it.
  if (registry_) std::exchange(registry_, nullptr)->CloseSocket(id_);
}

}  // namespace chat
