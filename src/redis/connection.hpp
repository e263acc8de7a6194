#pragma once
// One connection to the Redis server that keeps itself up: it connects (AUTH and SELECT
// first), notices when the connection ends or stops answering, and connects again after
// a wait that grows while the server stays away. Everything of hiredis runs on one
// strand of the caller's executor.
//
// A connection either runs commands or, when made with channels, listens to them; Redis
// allows nothing else on a subscribed connection.
#include <hiredis/async.h>

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "redis/asio_events.hpp"
#include "redis/error.hpp"
#include "redis/options.hpp"

namespace redis {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Handler = boost::asio::any_completion_handler<void(Result)>;
  // A message of a subscribed channel, on the connection's strand.
  using MessageHandler = std::function<void(std::string_view channel, std::string_view message)>;

  Connection(boost::asio::any_io_executor executor, Options options,
             std::vector<std::string> channels = {}, MessageHandler on_message = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start();
  // Fails what waits and lets go of the server; nothing reconnects afterwards.
  void Stop();

  // Sends one command; the handler gets the reply or the error, through `executor` (the
  // caller's). While a connection is being made the command waits for it; while there is
  // none it fails at once.
  void Submit(std::vector<std::string> args, boost::asio::any_io_executor executor,
              Handler handler);

  // Connected, AUTH and SELECT answered (and, listening, every channel subscribed).
  bool Ready() const { return ready_.load(std::memory_order_acquire); }

 private:
  enum class State { Idle, Resolving, Connecting, Ready, Stopped };
  struct Pending {
    std::vector<std::string> args;
    bool sent = false;
    std::chrono::steady_clock::time_point deadline;
    // One of the two: the caller's, completed through its executor, or the connection's
    // own step (AUTH, SELECT), run on the strand.
    boost::asio::any_io_executor executor;
    Handler handler;
    std::function<void(Result)> step;
  };

  static void OnReply(redisAsyncContext* context, void* reply, void* tag);
  static void OnConnect(const redisAsyncContext* context, int status);
  static void OnDisconnect(const redisAsyncContext* context, int status);

  void Connect();
  void Resolved(const boost::asio::ip::tcp::resolver::results_type& endpoints);
  void Send(uint64_t id, Pending& pending);
  void QueueStep(std::vector<std::string> args, std::function<void(Result)> step);
  void HandshakeStep(Result result, std::string_view what);
  void BecomeReady();
  void Replied(uint64_t tag, const redisReply* reply, bool connected);
  void message(const redisReply* reply);
  void Complete(Pending pending, Result result);
  void FailAll(Error error);
  // Frees the context at once (not from inside a hiredis callback).
  void Drop(Error::Kind kind, const std::string& why);
  void Freed();
  void ScheduleConnect();
  void ArmWatchdog();
  void Watchdog();

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  Options options_;
  std::vector<std::string> channels_;
  MessageHandler on_message_;

  State state_ = State::Idle;
  std::atomic<bool> ready_{false};
  redisAsyncContext* context_ = nullptr;
  std::shared_ptr<AsioEvents> events_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::steady_timer reconnect_timer_;
  boost::asio::steady_timer watchdog_;
  bool watchdog_armed_ = false;
  std::chrono::steady_clock::time_point connect_deadline_;
  std::chrono::milliseconds backoff_;
  std::string last_error_;
  bool down_logged_ = false;
  size_t subscribed_ = 0;
  uint64_t next_id_ = 1;  // 0 tags the subscription's messages
  uint64_t handshake_left_ = 0;
  bool handshake_failed_ = false;
  std::map<uint64_t, Pending> pending_;  // by id: the order of sending
};

}  // namespace redis
