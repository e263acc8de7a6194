/*
 * Runs an event loop's io_context on a dedicated thread: Start returns the owner only once the
 * loop exists, and the destructor posts the shutdown to that thread, then joins it.
 */
#include "chat/upstream/loop_thread.hpp"

#include <boost/asio/post.hpp>

#include "chat/upstream/event_loop.hpp"

namespace chat::curl {

LoopThread::LoopThread() : work_(io_.get_executor()) {}

std::expected<std::unique_ptr<LoopThread>, std::string> LoopThread::Start() {
  auto owner = std::make_unique<LoopThread>();
  auto loop = EventLoop::Create(owner->io_);
  if (!loop) return std::unexpected(std::move(loop.error()));
  owner->loop_ = std::move(*loop);
  owner->thread_ = std::thread([l = owner.get()] {
    ThreadLoop bound(l->loop_);
    l->io_.run();
  });
  return owner;
}

LoopThread::~LoopThread() {
  // Start can fail before the thread exists; nothing would then run a posted stop, and join would
  // throw.
  if (!thread_.joinable()) return;
  // The loop stops on its own thread, where its sockets and timers live.
  boost::asio::post(io_, [this] {
    loop_->Stop();
    work_.reset();
    io_.stop();
  });
  thread_.join();
}

}  // namespace chat::curl
