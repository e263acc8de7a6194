#pragma once
// The one thread that drives every upstream transfer: libcurl's multi interface fed by
// its own level-triggered epoll set. Other threads talk to it only through Post.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "chat/upstream/curl_handles.hpp"

namespace chat::curl {

class Transfer;

class EventLoop {
  struct Key {
    explicit Key() = default;
  };

 public:
  static std::expected<std::shared_ptr<EventLoop>, std::string> Start();
  explicit EventLoop(Key) {}
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Any thread but the loop's own: ends every transfer and joins the thread.
  void Stop();
  // Any thread. The command runs on the loop thread; false (command dropped) once stopped.
  bool Post(std::function<void()> command);

  // Loop thread only.
  void Add(std::shared_ptr<Transfer> transfer);
  void Remove(Transfer& transfer);
  bool Active(const Transfer& transfer) const;

 private:
  void run();
  void runCommands();
  void readDone();
  // Ends the transfers whose upstream has kept them waiting past a deadline.
  void expireOverdue();
  int waitMilliseconds() const;
  void wake();
  static int onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int onTimer(CURLM* multi, long timeout_ms, void* self);

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  Multi multi_;
  std::thread thread_;

  std::mutex commands_mutex_;
  std::vector<std::function<void()>> commands_;
  bool stopping_ = false;

  // Loop thread only.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::chrono::steady_clock::time_point next_sweep_{};
  std::unordered_map<const Transfer*, std::shared_ptr<Transfer>> active_;
};

}  // namespace chat::curl
