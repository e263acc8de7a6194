#pragma once
// Runs a blocking database call that needs a pooled connection. The caller waits for the
// connection without holding a thread; the call then runs on the module's threads and the
// caller resumes on its own executor. It counts as work in flight (utils/off_thread.hpp) from
// the start of the wait until its last touch of the caller's loop.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "store/mysql/pool.hpp"
#include "store/mysql/turns.hpp"
#include "utils/off_thread.hpp"

namespace store::detail {

// fn(Result<Lease>&) -> Result<...> gets the lease, or the error that kept it away, and takes
// the lease over; an exception it throws becomes the error.
template <class T, class Fn>
boost::asio::awaitable<T> WithLease(Pool& pool, Turns& threads, Turn turn, Fn fn) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(T)>(
      [&pool, &threads, turn](auto handler, Fn work) {
        using Handler = decltype(handler);
        auto executor = boost::asio::get_associated_executor(handler);
        using Guard = boost::asio::executor_work_guard<decltype(executor)>;
        utils::BeginWorkInFlight();
        pool.AsyncAcquire(threads, turn,
                          [handler = std::optional<Handler>(std::move(handler)),
                           guard = std::optional<Guard>(std::in_place, executor),
                           work = std::move(work)](Result<Lease>&& lease) mutable {
                            T result = [&]() -> T {
                              try {
                                return work(lease);
                              } catch (const std::exception& e) {
                                return std::unexpected(DbError{e.what()});
                              }
                            }();
                            utils::Deliver(
                                guard->get_executor(),
                                [h = std::move(*handler), r = std::move(result)]() mutable {
                                  std::move(h)(std::move(r));
                                });
                            // Everything that refers to the caller's loop goes before the count
                            // drops.
                            handler.reset();
                            guard.reset();
                            utils::EndWorkInFlight();
                          });
      },
      boost::asio::use_awaitable, std::move(fn));
}

}  // namespace store::detail
