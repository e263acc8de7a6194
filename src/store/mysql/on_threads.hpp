#pragma once
// Runs blocking work on the database threads and resumes the caller on its own executor.
// The work counts as in flight until its last touch of the caller's event loop, so that an
// owner tearing that loop down can wait for it (WaitForStatementsInFlight).
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "store/mysql/db_error.hpp"

namespace store::detail {

void BeginInFlight();
void EndInFlight();

// fn() -> Result<...>, run on threads; an exception it throws becomes the error.
template <class T, class Fn>
boost::asio::awaitable<T> OnThreads(boost::asio::thread_pool& threads, Fn fn) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(T)>(
      [&threads](auto handler, Fn work) {
        using Handler = decltype(handler);
        auto executor = boost::asio::get_associated_executor(handler);
        using Guard = boost::asio::executor_work_guard<decltype(executor)>;
        BeginInFlight();
        boost::asio::post(threads, [handler = std::optional<Handler>(std::move(handler)),
                                    guard = std::optional<Guard>(std::in_place, executor),
                                    work = std::move(work)]() mutable {
          T result = [&]() -> T {
            try {
              return work();
            } catch (const std::exception& e) {
              return std::unexpected(DbError{e.what()});
            }
          }();
          boost::asio::post(guard->get_executor(),
                            [h = std::move(*handler), r = std::move(result)]() mutable {
                              std::move(h)(std::move(r));
                            });
          // Everything that refers to the caller's loop goes before the count drops.
          handler.reset();
          guard.reset();
          EndInFlight();
        });
      },
      boost::asio::use_awaitable, std::move(fn));
}

}  // namespace store::detail
