#pragma once
// The chat state shared by every request and socket: login sessions, the sockets they
// opened, the stop functions of running prompts and the conversation contexts. Chat
// state is keyed by user and chat id, so nothing of one user's chat reaches another's.
// One mutex, held for one operation on the maps only; whatever is handed out (sockets
// to close, stop functions to fire, contexts) is used by the caller after the lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chat/chat_key.hpp"
#include "chat/client.hpp"
#include "chat/context_store.hpp"
#include "types/chat_session.hpp"
#include "types/message.hpp"

namespace chat {

using CancelFunc = std::function<void()>;

class Registry {
 public:
  class Socket;

  explicit Registry(size_t context_cache_size);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Login sessions.
  void AddSession(types::ChatSession session);
  std::optional<types::ChatSession> FindSession(const std::string& session_id);
  // The session is gone at once; its sockets are handed back for the caller to close.
  std::vector<std::shared_ptr<Client>> EndSession(const std::string& session_id);

  // Registers a socket of the session's user on one of their chats. Nothing when the
  // session has ended meanwhile or is another user's. The entry lives as long as the
  // returned Socket, and only that Socket removes it.
  std::optional<Socket> OpenSocket(const std::string& session_id, const ChatKey& chat,
                                   std::shared_ptr<Client> client);
  // The user's open sockets on the chat.
  size_t OpenSockets(const ChatKey& chat);

  // Takes the stop functions of the user's prompts on the chat (one per socket that has
  // started one), for the caller to fire.
  std::vector<CancelFunc> StopPrompts(const ChatKey& chat);
  // The same for the administrator, whoever's prompts they are.
  std::vector<CancelFunc> StopPromptsOfEveryUser(const std::string& chat_id);

  // Conversation contexts. A context not found is rebuilt by the caller from history.
  std::optional<std::vector<types::Message>> FindContext(const ChatKey& chat);
  void StoreContext(const ChatKey& chat, std::vector<types::Message> context);
  // Keeps the last `keep` messages. False, changing nothing, when no stored context is
  // longer than that.
  bool CutContext(const ChatKey& chat, size_t keep);
  void DropContext(const ChatKey& chat);

  // For shutdown: lets go of every socket while the event loop they belong to exists.
  void ForgetSockets();

 private:
  using SocketId = uint64_t;
  struct SocketEntry {
    ChatKey chat;
    std::string session_id;
    std::shared_ptr<Client> client;
    CancelFunc cancel;  // of the socket's last prompt, until a stop takes it
  };
  struct SessionEntry {
    types::ChatSession session;
    std::unordered_set<SocketId> sockets;
  };

  void closeSocket(SocketId id);
  void beginPrompt(SocketId id, CancelFunc cancel);

  std::mutex lock_;
  SocketId next_socket_ = 1;
  std::unordered_map<std::string, SessionEntry> sessions_;
  std::unordered_map<SocketId, SocketEntry> sockets_;
  std::unordered_map<ChatKey, std::vector<SocketId>, ChatKeyHash> chat_sockets_;
  ContextStore contexts_;
};

// One socket's registration. Moving it hands the entry on; destroying it removes the
// entry, never another socket's.
class Registry::Socket {
 public:
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  ~Socket();

  // The prompt that a stop of this chat reaches, until the next one replaces it.
  void BeginPrompt(CancelFunc cancel);

 private:
  friend class Registry;
  Socket(Registry& registry, SocketId id) : registry_(&registry), id_(id) {}
  void release();

  Registry* registry_ = nullptr;
  SocketId id_ = 0;
};

}  // namespace chat
