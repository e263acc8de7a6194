/*
 * Keeps one process-wide count under a mutex, so that WaitForStatementsInFlight can block until
 * each BeginInFlight has been matched by an EndInFlight.
 */
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "store/mysql/mysql.hpp"
#include "store/mysql/on_threads.hpp"

namespace store {
namespace {

struct InFlight {
  std::mutex mutex;
  std::condition_variable idle;
  size_t count = 0;
};

InFlight& Counter() {
  static InFlight counter;
  return counter;
}

}  // namespace

namespace detail {

void BeginInFlight() {
  auto& c = Counter();
  std::lock_guard lock(c.mutex);
  ++c.count;
}

void EndInFlight() {
  auto& c = Counter();
  std::lock_guard lock(c.mutex);
  if (--c.count == 0) c.idle.notify_all();
}

}  // namespace detail

void WaitForStatementsInFlight() {
  auto& c = Counter();
  std::unique_lock lock(c.mutex);
  // Returns at once when the count is already zero; the predicate also covers spurious wake-ups.
  c.idle.wait(lock, [&] { return c.count == 0; });
}

}  // namespace store
