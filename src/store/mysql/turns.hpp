#pragma once
// The database threads and the order they take work in. A task that makes several round
// trips (a prompt: the user, the call, the context, the key) holds one turn for all of them,
// and queued work runs lowest turn first. So a burst of such tasks finishes one after another
// instead of all at once at the end, in a wave of continuations on the serving threads.
// Work without a turn of its own gets a new one when it is queued: first come, first served.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "store/mysql/turn.hpp"
#include "types/guarded_by.hpp"

namespace store::detail {

class Turns {
 public:
  using Job = std::move_only_function<void()>;

  explicit Turns(std::size_t threads);
  ~Turns() { Join(); }
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  // Runs job on a database thread after every queued job of an earlier turn.
  void Post(Turn turn, Job job);
  // For the timers of work that waits on the threads.
  boost::asio::any_io_executor Executor() { return threads_.get_executor(); }
  // Lets queued work finish.
  void Join() { threads_.join(); }

 private:
  struct Queued {
    Turn turn;
    uint64_t order;  // arrival, among jobs of one turn
    Job job;
  };
  static bool Later(const Queued& a, const Queued& b);
  void RunFirst();

  std::mutex mutex_;
  std::vector<Queued> queued_ GUARDED_BY(mutex_);  // a heap, earliest on top
  uint64_t arrivals_ GUARDED_BY(mutex_) = 0;
  boost::asio::thread_pool threads_;  // last: joined before the queue goes
};

}  // namespace store::detail
