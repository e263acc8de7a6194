#include "utils/thread_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <latch>
#include <memory>

namespace utils {

void LowerThisThread(int nice) {
  // On Linux the thread's own id names only that thread.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

void LowerPriority(boost::asio::thread_pool& pool, std::size_t threads, int nice) {
  if (threads == 0) return;
  // Each task holds its thread until all have started, so that every thread takes one.
  auto started = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(threads) + 1);
  for (std::size_t i = 0; i < threads; ++i) {
    boost::asio::post(pool, [started, nice] {
      LowerThisThread(nice);
      started->arrive_and_wait();
    });
  }
  started->arrive_and_wait();
}

}  // namespace utils
