#pragma once
// libcurl's multi interface driven by one io_context that a single thread runs: curl's
// sockets sit in an epoll set of the loop's own, which that context's reactor watches as
// one descriptor, and curl's timer is a steady_timer there, so a transfer's bytes reach a
// reader on the same thread without a hand-over. Most requests only connect through curl
// (each on a multi handle of its own, see connection.hpp); the set then holds the socket
// for the exchange that reads it itself (exchange.hpp), and the loop keeps the idle ones
// for reuse. Other threads talk to a loop only through Post.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "chat/upstream/curl_handles.hpp"
#include "chat/upstream/socket_owner.hpp"

namespace chat::curl {

class Connection;
class Exchange;
class Transfer;

class EventLoop : public std::enable_shared_from_this<EventLoop> {
  struct Key {
    explicit Key() = default;
  };

 public:
  // The io_context must be run by one thread only, the one that then owns the loop.
  static std::expected<std::shared_ptr<EventLoop>, std::string> Create(boost::asio::io_context& io);
  EventLoop(Key, boost::asio::io_context& io);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The loop bound to the calling thread, if any.
  static EventLoop* ThisThread();
  bool RunsHere() const { return io_.get_executor().running_in_this_thread(); }

  // Loop thread, or any thread once the io_context has stopped: ends every transfer.
  // Later Posts are dropped.
  void Stop();
  // Any thread. The command runs on the loop thread; false (command dropped) once stopped.
  bool Post(std::function<void()> command);

  // Loop thread only.
  void Add(std::shared_ptr<Transfer> transfer);
  void Remove(Transfer& transfer);
  bool Active(const Transfer& transfer) const;
  // A transfer paused for its reader reads on.
  void Resume(Transfer& transfer);

  // Loop thread only: for the connections and exchanges of our own.
  boost::asio::any_io_executor Executor() { return io_.get_executor(); }
  CURLSH* Share() const { return share_.get(); }
  // Runs the command later on the loop thread, not from within the caller.
  void Defer(std::function<void()> command);
  // What the socket is waited for (CURL_POLL_* bits; 0 for nothing for now) and who
  // handles it: owner null is the loop's own multi handle.
  void Watch(curl_socket_t fd, int what, SocketOwner* owner = nullptr);
  // Only when the socket is still the owner's.
  void Unwatch(curl_socket_t fd, SocketOwner* owner);
  // An exchange has ended and told its transfer; the loop lets go of both.
  void Ended(Transfer& transfer);
  // The idle pool, by origin.
  std::shared_ptr<Connection> TakeIdle(const std::string& key);
  void PutIdle(const std::string& key, std::shared_ptr<Connection> connection);
  static int OnCloseSocket(void* self, curl_socket_t fd);

 private:
  using Clock = std::chrono::steady_clock;
  struct IdleConnection {
    std::shared_ptr<Connection> connection;
    Clock::time_point since;
  };

  void PostStart();
  void StartSome();
  void Begin(std::shared_ptr<Transfer> transfer);
  void act(curl_socket_t fd, int bits);
  // A socket closed: it leaves the set whoever had it.
  void Forget(curl_socket_t fd);
  // Drops the transfer from wherever it runs.
  void Drop(Transfer& transfer);
  void CloseStaleIdle(Clock::time_point now);
  void ArmSockets();
  void DrainSockets();
  void ArmTimer(Clock::time_point at);
  void TimerFired();
  void AfterAction();
  void ReadDone();
  // Ends the transfers whose upstream has kept them waiting past a deadline.
  void ExpireOverdue();
  void ArmSweep();
  static int OnSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int OnTimer(CURLM* multi, long timeout_ms, void* self);

  boost::asio::io_context& io_;
  // Shared by every easy handle of the loop, one thread's: names and TLS sessions.
  ShareHandle share_;
  Multi multi_;
  // The inner epoll set; level-triggered, so a socket curl has not emptied is reported
  // again, and changed only when curl changes what it waits for.
  boost::asio::posix::stream_descriptor sockets_;
  bool sockets_armed_ = false;
  // CURL_POLL_* bits by socket number; kUnwatched for a number curl has not named.
  static constexpr int kUnwatched = -1;
  std::vector<int> wanted_;
  std::vector<SocketOwner*> owners_;
  size_t watched_ = 0;
  boost::asio::steady_timer timer_;
  // curl's timer moves with nearly every action; the steady_timer is re-armed only when
  // the moment comes earlier. One that fires early hands curl nothing and waits on.
  std::optional<Clock::time_point> due_;
  std::optional<Clock::time_point> armed_at_;
  boost::asio::steady_timer sweep_;
  bool sweeping_ = false;
  std::atomic<bool> stopping_{false};
  std::unordered_map<const Transfer*, std::shared_ptr<Transfer>> active_;
  std::unordered_map<const Transfer*, std::unique_ptr<Exchange>> exchanges_;
  // Ended exchanges, destroyed on a later turn: one may end from within its own call.
  std::vector<std::unique_ptr<Exchange>> retired_;
  bool reaping_ = false;
  std::unordered_map<std::string, std::vector<IdleConnection>> idle_;
  size_t idle_count_ = 0;
  // Added, not yet handed to curl: a burst of new requests (a thousand prompts whose
  // database steps end together) is taken a few at a time, so that curl's connects and
  // sends come between the pieces of the answers already streaming instead of holding
  // them up at once.
  std::deque<std::shared_ptr<Transfer>> starting_;
  bool start_posted_ = false;
};

// Binds a loop to the calling thread for as long as it lives; stops it at the end.
class ThreadLoop {
 public:
  explicit ThreadLoop(std::shared_ptr<EventLoop> loop);
  ~ThreadLoop();
  ThreadLoop(const ThreadLoop&) = delete;
  ThreadLoop& operator=(const ThreadLoop&) = delete;

 private:
  std::shared_ptr<EventLoop> loop_;
};

}  // namespace chat::curl
