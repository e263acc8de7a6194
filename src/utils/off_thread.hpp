#pragma once
// Runs blocking work on a thread pool and resumes the caller on its own executor. The work
// counts as in flight until its last touch of the caller's event loop, so that an owner
// tearing that loop down can wait for it first (WaitForWorkInFlight).
#include <atomic>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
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

namespace detail {

// The two ends of a wait with a limit, both on the caller's loop: the first to get here
// answers.
template <class T, class Handler>
struct Race {
  using Executor = boost::asio::associated_executor_t<Handler>;
  Race(const Executor& e, Handler h) : timer(e), handler(std::move(h)) {}
  boost::asio::steady_timer timer;
  std::optional<Handler> handler;
  std::atomic<bool> answered{false};
  void Answer(T result) {
    auto h = std::move(*handler);
    handler.reset();
    std::move(h)(std::move(result));
  }
};

}  // namespace detail

// The same, but the caller waits at most `within`: then it resumes with late() -> T, and the
// work's result, should it still come, is dropped. Work that has not started by then does
// not start: its caller has been told it failed.
template <class T, class Post, class Fn, class Late>
boost::asio::awaitable<T> RunOffThreadViaWithin(Post post, Fn fn,
                                                std::chrono::steady_clock::duration within,
                                                Late late) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(T)>(
      [post = std::move(post), within](auto handler, Fn work, Late late) mutable {
        using Handler = decltype(handler);
        using Executor = boost::asio::associated_executor_t<Handler>;
        using Guard = boost::asio::executor_work_guard<Executor>;
        using Race = detail::Race<T, Handler>;
        Executor executor = boost::asio::get_associated_executor(handler);
        auto race = std::make_shared<Race>(executor, std::move(handler));
        race->timer.expires_after(within);
        race->timer.async_wait(
            [race, late = std::move(late)](const boost::system::error_code& ec) mutable {
              if (ec || race->answered.exchange(true)) return;
              race->Answer(late());
            });
        BeginWorkInFlight();
        post([race = std::move(race), guard = std::optional<Guard>(std::in_place, executor),
              work = std::move(work)](auto&&... args) mutable {
          std::optional<T> result;
          if (!race->answered.load()) result.emplace(work(args...));
          // Also without a result: the race is let go on its own loop.
          Deliver(guard->get_executor(), [race, r = std::move(result)]() mutable {
            if (!r || race->answered.exchange(true)) return;
            race->timer.cancel();
            race->Answer(std::move(*r));
          });
          race.reset();
          guard.reset();
          EndWorkInFlight();
        });
      },
      boost::asio::use_awaitable, std::move(fn), std::move(late));
}

// fn() -> T runs on threads and must not throw.
template <class T, class Fn>
boost::asio::awaitable<T> RunOffThread(boost::asio::thread_pool& threads, Fn fn) {
  return RunOffThreadVia<T>([&threads](auto job) { boost::asio::post(threads, std::move(job)); },
                            std::move(fn));
}

}  // namespace utils
