#pragma once
// A curl loop on a thread of its own, for readers that run on no I/O thread with a loop
// of its own (tools, tests, thread pools).
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace chat::curl {

class EventLoop;

class LoopThread {
 public:
  static std::expected<std::unique_ptr<LoopThread>, std::string> Start();
  LoopThread();
  // Ends every transfer still open and joins the thread.
  ~LoopThread();
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  const std::shared_ptr<EventLoop>& Loop() const { return loop_; }

 private:
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::shared_ptr<EventLoop> loop_;
  std::thread thread_;
};

}  // namespace chat::curl
