#pragma once
// Results of work done on other threads (database calls, hashing, counting) come back to an
// event loop a few at a time per turn of the loop, between its socket events. Posted straight
// to the loop, a burst of them (a thousand prompts whose lookups end together) runs as one
// block, and every stream's next piece waits behind all of it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <functional>
#include <mutex>

#include "types/guarded_by.hpp"

namespace utils {

// One per event loop (an Asio service of its io_context).
class Deliveries : public boost::asio::execution_context::service {
 public:
  using key_type = Deliveries;
  static inline boost::asio::execution_context::id id;
  // Results run per turn of the loop, at most.
  static constexpr std::size_t kPerTurn = 8;

  explicit Deliveries(boost::asio::execution_context& context);
  // Thread-safe. result runs on a thread of the loop, after the loop's next look at its
  // sockets if others are ahead of it.
  void Add(std::move_only_function<void()> result);

 private:
  void shutdown() override;
  void RunSome();

  boost::asio::io_context& io_;
  std::mutex mutex_;
  std::deque<std::move_only_function<void()>> waiting_ GUARDED_BY(mutex_);
  bool scheduled_ GUARDED_BY(mutex_) = false;  // a RunSome is queued on the loop
  bool shut_ GUARDED_BY(mutex_) = false;
};

// The event loop that ex runs its work on, when it is one: an io_context's executor, or a
// strand of one.
boost::asio::io_context* LoopOf(const boost::asio::any_io_executor& ex);

// Hands result to the caller's executor ex: through its loop's deliveries when it has a loop,
// else posted.
template <class Result>
void Deliver(const boost::asio::any_io_executor& ex, Result result) {
  boost::asio::io_context* loop = LoopOf(ex);
  if (loop == nullptr) {
    boost::asio::post(ex, std::move(result));
    return;
  }
  boost::asio::use_service<Deliveries>(*loop).Add(
      [ex, result = std::move(result)]() mutable { boost::asio::dispatch(ex, std::move(result)); });
}

}  // namespace utils
