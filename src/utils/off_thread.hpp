#pragma once
// Runs blocking work on a thread pool and resumes the caller on its own executor. The work
// counts as in flight until its last touch of the caller's event loop, so that an owner
// tearing that loop down can wait for it first (WaitForWorkInFlight).
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <utility>

#include "utils/deliveries.hpp"

namespace utils {

void BeginWorkInFlight();
void EndWorkInFlight();
// Blocks until no work of this process is still handing its result to a caller's loop.
void WaitForWorkInFlight();

// fn(args...) -> T runs as the job that post(job) queues on a pool's thread, called there with
// whatever that pool hands its jobs (nothing, or a lease), and must not throw.
template <class T, class Post, class Fn>
boost::asio::awaitable<T> RunOffThreadVia(Post post, Fn fn) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(T)>(
      [post = std::move(post)](auto handler, Fn work) mutable {
        using Handler = decltype(handler);
        auto executor = boost::asio::get_associated_executor(handler);
        using Guard = boost::asio::executor_work_guard<decltype(executor)>;
        BeginWorkInFlight();
        post([handler = std::optional<Handler>(std::move(handler)),
              guard = std::optional<Guard>(std::in_place, executor),
              work = std::move(work)](auto&&... args) mutable {
          T result = work(args...);
          Deliver(guard->get_executor(),
                  [h = std::move(*handler), r = std::move(result)]() mutable {
                    std::move(h)(std::move(r));
                  });
          // Everything that refers to the caller's loop goes before the count drops.
          handler.reset();
          guard.reset();
          EndWorkInFlight();
        });
      },
      boost::asio::use_awaitable, std::move(fn));
}

// fn() -> T runs on threads and must not throw.
template <class T, class Fn>
boost::asio::awaitable<T> RunOffThread(boost::asio::thread_pool& threads, Fn fn) {
  return RunOffThreadVia<T>([&threads](auto job) { boost::asio::post(threads, std::move(job)); },
                            std::move(fn));
}

}  // namespace utils
