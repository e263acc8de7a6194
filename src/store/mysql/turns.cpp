/*
 * Hands out turn numbers and runs queued jobs on the thread pool, lowest turn first. Post puts a
 * job on the heap and asks the pool for one RunFirst, which takes the job that is earliest by
 * then, not necessarily the one it was posted for.
 */
#include "store/mysql/turns.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>

namespace store::detail {

// The first turn is 1, so kNoTurn is left to mean that none was given.
Turn NewTurn() {
  static std::atomic<Turn> last{kNoTurn};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Turns::Turns(std::size_t threads) : threads_(threads) {}

// The standard heap keeps its greatest element on top, so comparing by "later" puts the earliest
// there: turn 3, order 9 runs before turn 5, order 2.
bool Turns::Later(const Queued& a, const Queued& b) {
  return a.turn != b.turn ? a.turn > b.turn : a.order > b.order;
}

void Turns::Post(Turn turn, Job job) {
  if (turn == kNoTurn) turn = NewTurn();
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(Queued{turn, arrivals_++, std::move(job)});
    std::push_heap(queued_.begin(), queued_.end(), Later);
  }
  // One run per job queued: every job is taken, whichever run takes it.
  boost::asio::post(threads_, [this] { RunFirst(); });
}

void Turns::RunFirst() {
  Job job;
  {
    std::lock_guard lock(mutex_);
    std::pop_heap(queued_.begin(), queued_.end(), Later);
    job = std::move(queued_.back().job);
    queued_.pop_back();
  }
  // Runs without the lock, so other threads can take work meanwhile and the job itself may call
  // Post.
  job();
}

}  // namespace store::detail
