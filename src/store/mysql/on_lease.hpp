#pragma once
// Runs a blocking database call that needs a pooled connection. The caller waits for the
// connection without holding a thread; the call then runs on the module's threads and the
// caller resumes on its own executor. It counts as work in flight (utils/off_thread.hpp) from
// the start of the wait until its last touch of the caller's loop.
#include <utility>

#include "store/mysql/on_threads.hpp"
#include "store/mysql/pool.hpp"
#include "store/mysql/turns.hpp"

namespace store::detail {

// fn(Result<Lease>&) -> Result<...> gets the lease, or the error that kept it away, and takes
// the lease over; an exception it throws becomes the error.
template <class T, class Fn>
boost::asio::awaitable<T> WithLease(Pool& pool, Turns& threads, Turn turn, Fn fn) {
  auto post = [&pool, &threads, turn](Pool::Granted job) {
    pool.AsyncAcquire(threads, turn, std::move(job));
  };
  return utils::RunOffThreadVia<T>(std::move(post), ErrorsAsResults<T>(std::move(fn)));
}

// The same, the caller waiting at most `within` (the wait for a connection included), then
// resuming with late() -> T.
template <class T, class Fn, class Late>
boost::asio::awaitable<T> WithLeaseWithin(Pool& pool, Turns& threads, Turn turn, Fn fn,
                                          std::chrono::steady_clock::duration within, Late late) {
  auto post = [&pool, &threads, turn](Pool::Granted job) {
    pool.AsyncAcquire(threads, turn, std::move(job));
  };
  return utils::RunOffThreadViaWithin<T>(std::move(post), ErrorsAsResults<T>(std::move(fn)), within,
                                         std::move(late));
}

}  // namespace store::detail
