#pragma once
// The chat sockets of this instance: the login session each was opened under and the
// stop function of its running prompt. The sessions themselves and the conversation
// contexts are in the shared state. Sockets are keyed by user and chat id, so nothing of
// one user's chat reaches another's. One mutex, held for one operation on the maps only;
// whatever is handed out (sockets to close, stop functions to fire) is used by the caller
// after the lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chat/client.hpp"
#include "types/chat_key.hpp"
#include "types/guarded_by.hpp"

namespace chat {

using CancelFunc = std::function<void()>;

class Registry {
 public:
  class Socket;

  // At most max_sockets_per_user sockets open at once for one user.
  explicit Registry(int64_t max_sockets_per_user = 32);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // A logout: the session's sockets are handed back for the caller to close, and no
  // socket opens under the session id for a while, so that one whose session was looked
  // up before the logout is refused.
  std::vector<std::shared_ptr<Client>> EndSession(const std::string& session_id);

  enum class Refusal {
    SessionEnded,    // logged out since the caller's lookup
    TooManySockets,  // the user holds their share already
  };
  // Registers a socket of the session's user (looked up by the caller) on one of their
  // chats. The entry lives as long as the returned Socket, and only that Socket removes it.
  std::expected<Socket, Refusal> OpenSocket(const std::string& session_id,
                                            const types::ChatKey& chat,
                                            std::shared_ptr<Client> client);
  // The user's open sockets on the chat.
  size_t OpenSockets(const types::ChatKey& chat);

  // Takes the stop functions of the user's prompts on the chat (one per socket that has
  // started one), for the caller to fire.
  std::vector<CancelFunc> StopPrompts(const types::ChatKey& chat);
  // The same for the administrator, whoever's prompts they are.
  std::vector<CancelFunc> StopPromptsOfEveryUser(const std::string& chat_id);
  // Whether a socket of this instance is answering a prompt of the user's chat now.
  bool PromptRunning(const types::ChatKey& chat);

  // For shutdown: lets go of every socket while the event loop they belong to exists.
  void ForgetSockets();

 private:
  using SocketId = uint64_t;
  struct SocketEntry {
    types::ChatKey chat;
    std::string session_id;
    std::shared_ptr<Client> client;
    CancelFunc cancel;     // of the socket's last prompt, until a stop takes it
    bool running = false;  // from the prompt's start to its end, stopped or not
  };
  using Clock = std::chrono::steady_clock;
  // Longer than a socket's opening waits between its session lookup and its registration
  // (the database's longest wait included).
  static constexpr Clock::duration kEndedSessionMemory = std::chrono::minutes(5);

  void CloseSocket(SocketId id);
  void BeginSocketPrompt(SocketId id, CancelFunc cancel);
  void EndSocketPrompt(SocketId id);
  void ForgetOldEndedSessions(Clock::time_point now);

  const std::size_t max_sockets_per_user_;
  std::mutex lock_;
  SocketId next_socket_ GUARDED_BY(lock_) = 1;
  std::unordered_map<uint64_t, std::size_t> user_sockets_ GUARDED_BY(lock_);
  std::unordered_map<std::string, std::unordered_set<SocketId>> session_sockets_ GUARDED_BY(lock_);
  std::unordered_map<SocketId, SocketEntry> sockets_ GUARDED_BY(lock_);
  std::unordered_map<types::ChatKey, std::vector<SocketId>, types::ChatKeyHash> chat_sockets_
      GUARDED_BY(lock_);
  // Ended session ids, oldest first, with a set to look them up.
  std::deque<std::pair<Clock::time_point, std::string>> ended_order_ GUARDED_BY(lock_);
  std::unordered_set<std::string> ended_ GUARDED_BY(lock_);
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
  // The prompt has ended (its stop function stays until the next prompt replaces it).
  void EndPrompt();

 private:
  friend class Registry;
  Socket(Registry& registry, SocketId id) : registry_(&registry), id_(id) {}
  void Release();

  Registry* registry_ = nullptr;
  SocketId id_ = 0;
};

}  // namespace chat
