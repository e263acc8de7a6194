#pragma once
// One upstream request as both sides see it. Its curl loop fills it from libcurl's
// callbacks; the coroutine that reads the answer takes from it and waits on a signal
// channel. Neither side ever blocks on the other: the only lock is held for a copy.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "chat/upstream/curl_handles.hpp"
#include "chat/upstream/request.hpp"
#include "types/guarded_by.hpp"

namespace chat::curl {

class EventLoop;

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  using Clock = std::chrono::steady_clock;

  Transfer(boost::asio::any_io_executor consumer, std::weak_ptr<EventLoop> loop,
           Deadlines deadlines = {});
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_.get(); }
  // curl's handle for a transfer that runs through curl's HTTP; false when out of memory.
  bool MakeEasy();
  // Storage libcurl points into for the life of the transfer.
  void Keep(std::string body, Slist headers);
  const std::string& Body() const { return body_; }
  curl_slist* Headers() const { return headers_.get(); }
  char* ErrorBuffer() { return error_; }
  static size_t OnWrite(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);

  const Deadlines& Limits() const { return deadlines_; }

  // Set when the exchange runs on a connection of our own rather than through curl's
  // HTTP: curl then only connects.
  void UseOwnRoute(OwnRoute route) { own_ = std::move(route); }
  const std::optional<OwnRoute>& Own() const { return own_; }

  // Loop thread, own route: the answer's head is in.
  void HeadersIn(long status, std::string content_type);
  // Loop thread, own route: body bytes. false: stop reading until Resume (the reader
  // lags), or for good (it has gone).
  bool Deliver(std::string_view data);

  // Loop thread: the transfer has left the multi handle.
  void Finish(CURLcode result);
  void Finish(std::string failure, bool timed_out = false);

  // Loop thread: the clocks of the header and stall deadlines.
  void Started(Clock::time_point now);
  void Resumed(Clock::time_point now);
  // Why the transfer has waited too long, if it has.
  std::optional<std::string> Overdue(Clock::time_point now);

  // Any thread. The reader sees the cancellation at once; its loop drops the
  // transfer soon after.
  void Cancel();
  bool Cancelled();

  // Reader side.
  struct Head {
    bool cancelled = false;
    bool headers = false;
    bool finished = false;
    std::string failure;
    long status = 0;
    std::string content_type;
  };
  Head HeadState();

  enum class Took { Data, Empty, Cancelled, Eof, Failed, TimedOut };
  // Moves every byte received so far to the end of out.
  Took TakeBody(std::string& out, std::string& failure);
  // Returns after the next change of state (or at once if one is pending).
  boost::asio::awaitable<void> Wait();
  // The reader is done: the transfer is removed on its loop, whatever its state.
  void Release();

 private:
  void signal();
  void post(void (*step)(EventLoop&, Transfer&));

  Easy easy_;
  Slist headers_;
  std::string body_;
  char error_[CURL_ERROR_SIZE] = {};
  std::weak_ptr<EventLoop> loop_;

  Deadlines deadlines_;
  std::optional<OwnRoute> own_;

  // Loop thread only.
  bool headers_seen_ = false;
  std::string pending_type_;
  Clock::time_point started_{};
  Clock::time_point last_byte_{};

  std::mutex mutex_;
  std::string buffer_ GUARDED_BY(mutex_);
  bool paused_ GUARDED_BY(mutex_) = false;
  bool headers_done_ GUARDED_BY(mutex_) = false;
  bool finished_ GUARDED_BY(mutex_) = false;
  bool timed_out_ GUARDED_BY(mutex_) = false;
  bool cancelled_ GUARDED_BY(mutex_) = false;
  // cancelled_ for a reader that asks before every line, without the lock.
  std::atomic<bool> cancel_seen_{false};
  std::string failure_ GUARDED_BY(mutex_);
  long status_ GUARDED_BY(mutex_) = 0;
  std::string content_type_ GUARDED_BY(mutex_);

  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> signal_;
};

}  // namespace chat::curl
