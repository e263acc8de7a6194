// Work on another pool with a limit on the caller's wait.
#include "utils/off_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The caller's loop, run by a thread of its own for the whole test.
class Caller {
 public:
  Caller() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~Caller() {
    guard_.reset();
    thread_.join();
  }
  // What the caller resumed with.
  std::string Wait(asio::thread_pool& pool, std::function<std::string()> work,
                   std::chrono::milliseconds within) {
    std::promise<std::string> got;
    auto post = [&pool](auto job) { asio::post(pool, std::move(job)); };
    asio::co_spawn(io_,
                   utils::RunOffThreadViaWithin<std::string>(
                       post, [work] { return work(); }, within, [] { return std::string("late"); }),
                   [&got](std::exception_ptr, std::string result) { got.set_value(result); });
    return got.get_future().get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

TEST(RunOffThreadViaWithin, TheCallerIsAnsweredAtTheLimitAndTheResultIsDropped) {
  asio::thread_pool pool(1);
  Caller caller;
  EXPECT_EQ(caller.Wait(
                pool, [] { return std::string("done"); }, 10s),
            "done");

  // Work that outlasts the limit: the caller resumes without it.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> ran{0};
  EXPECT_EQ(caller.Wait(
                pool,
                [released, &ran] {
                  released.wait();
                  ++ran;
                  return std::string("too late");
                },
                50ms),
            "late");

  // Queued behind it and given up on before it could start: it never runs.
  std::atomic<int> queued_ran{0};
  EXPECT_EQ(caller.Wait(
                pool,
                [&queued_ran] {
                  ++queued_ran;
                  return std::string("never");
                },
                50ms),
            "late");
  release.set_value();
  pool.join();
  utils::WaitForWorkInFlight();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(queued_ran, 0);
}

}  // namespace
