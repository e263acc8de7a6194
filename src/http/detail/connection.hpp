#pragma once
// One accepted connection and the set of open ones that Stop() closes.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "http/detail/drain_aware_read.hpp"
#include "types/guarded_by.hpp"

namespace http::detail {

struct Core;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Connection(boost::asio::ip::tcp::socket s);

  boost::asio::ip::tcp::socket socket;
  boost::asio::ip::tcp::endpoint peer;
  uint64_t id = 0;

  // The step under way (reading a header, a body, sending an answer, waiting for the
  // next request) must end within `from_now`. Costs nothing until a wait is needed.
  void Deadline(Clock::duration from_now) { deadline_ = Clock::now() + from_now; }
  bool Passed() const { return Clock::now() >= deadline_; }
  // Passed(), as a wait about to begin needs it: while the timer is set for no later than
  // the deadline, the clock is not read, since the timer's firing checks it then.
  bool PassedBeforeWait() const { return !(armed_ && armed_for_ <= deadline_) && Passed(); }
  // Waits until the socket is ready; timed_out once the deadline has passed.
  boost::asio::awaitable<boost::system::error_code> Ready(
      boost::asio::ip::tcp::socket::wait_type what);
  // Reads what has come, or waits for it, into buffer, in three steps: BeginRead
  // (timed_out once the deadline has passed), co_await what Read returns, then EndRead with
  // its result (timed_out when the deadline cut it short). A coroutine of its own would
  // cost the read a frame per request. Unlike a readiness wait, a waiting read needs no
  // re-registration with epoll, and after a read that emptied the socket it waits without
  // trying first: the next request of a kept-alive connection costs its read and nothing
  // more.
  boost::system::error_code BeginRead();
  auto Read(boost::beast::flat_buffer& buffer) {
    constexpr std::size_t kReadSize = 65536;
    return reader_.AsyncReadSome(buffer.prepare(boost::beast::read_size(buffer, kReadSize)),
                                 boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  boost::system::error_code EndRead(boost::beast::flat_buffer& buffer, boost::system::error_code ec,
                                    std::size_t n);
  // Brackets an operation on the socket that the deadline is to cancel.
  void BeginWait();
  void EndWait() { waiting_ = false; }
  // Stops the timer, so that it holds nothing of the connection any more.
  void EndDeadlines();

 private:
  void Arm();

  DrainAwareReader reader_;
  boost::asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_for_{};
  bool armed_ = false;
  bool waiting_ = false;
};

class Connections {
 public:
  enum class Refusal { AtCap, AtClientShare };
  // Registers the connection unless `max` are open already, or `max_per_client` under the
  // same client key (empty: the peer is exempt, a trusted proxy).
  std::expected<uint64_t, Refusal> TryAdd(const std::shared_ptr<Connection>& c, std::size_t max,
                                          const std::string& client, std::size_t max_per_client);
  void Remove(uint64_t id);
  // Closes every registered socket on its own strand, then runs done (once, on the
  // thread of the last close).
  void CloseAll(std::function<void()> done);

 private:
  std::mutex lock_;
  uint64_t next_id_ GUARDED_BY(lock_) = 1;
  struct Entry {
    std::weak_ptr<Connection> connection;
    std::string client;
  };
  std::unordered_map<uint64_t, Entry> open_ GUARDED_BY(lock_);
  std::unordered_map<std::string, std::size_t> per_client_ GUARDED_BY(lock_);
};

// Reads requests, dispatches them and writes the answers until the peer or an
// answer ends the connection, a deadline passes, or the socket is handed over for
// an upgrade.
boost::asio::awaitable<void> ServeConnection(std::shared_ptr<Connection> conn, const Core& core,
                                             Connections& registry);

}  // namespace http::detail
