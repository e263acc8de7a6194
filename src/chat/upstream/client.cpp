/*
 * Carries a request from a coroutine to a curl loop and waits until its answer begins. Send picks
 * the loop through LoopHere, has Prepare fill a Transfer, queues it, then sleeps on it until its
 * state shows a cancel, headers or an end. BindUpstreamLoop, called on an I/O thread beforehand,
 * provides the loop that LoopHere finds there. On success the transfer and the cancel subscription
 * pass to the response; otherwise Abandon releases the transfer.
 */
#include "chat/upstream/client.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "chat/upstream/event_loop.hpp"
#include "chat/upstream/loop_thread.hpp"
#include "chat/upstream/prepare.hpp"
#include "chat/upstream/transfer.hpp"
#include "logger/logger.hpp"

namespace chat {

namespace {
constexpr std::string_view kCancelled = "request cancelled";

// Ends a transfer that never became a response.
struct Abandon {
  // A reference to Send's own pointer, so resetting that pointer disarms the release.
  std::shared_ptr<curl::Transfer>& transfer;
  ~Abandon() {
    if (transfer) transfer->Release();
  }
};
}  // namespace

UpstreamClient::UpstreamClient(Deadlines deadlines) : deadlines_(deadlines) {}

UpstreamClient::~UpstreamClient() = default;

std::unique_ptr<UpstreamClient> NewUpstreamClient(Deadlines deadlines) {
  return std::make_unique<UpstreamClient>(deadlines);
}

// Call this and destroy the scope on the same thread: ThreadLoop registers the loop in a
// thread_local that other threads do not see.
std::shared_ptr<void> BindUpstreamLoop(boost::asio::io_context& io) {
  auto loop = curl::EventLoop::Create(io);
  if (!loop) {
    // Requests from this thread then go through the client's own thread.
    LOG_ERRORF("upstream: no curl loop for an I/O thread: {}", loop.error());
    return nullptr;
  }
  return std::make_shared<curl::ThreadLoop>(std::move(*loop));
}

std::expected<std::shared_ptr<curl::EventLoop>, std::string> UpstreamClient::LoopHere() {
  if (auto* local = curl::EventLoop::ThisThread(); local && local->RunsHere())
    return local->shared_from_this();
  // A failed start leaves own_ empty, so the next sender tries again.
  std::lock_guard guard(own_mutex_);
  if (!own_) {
    auto started = curl::LoopThread::Start();
    if (!started) return std::unexpected(std::move(started.error()));
    own_ = std::move(*started);
  }
  return own_->Loop();
}

boost::asio::awaitable<std::expected<std::unique_ptr<UpstreamResponse>, RequestError>>
UpstreamClient::Send(UpstreamRequest request, std::shared_ptr<Cancellation> cancel) {
  using Result = std::expected<std::unique_ptr<UpstreamResponse>, RequestError>;
  if (cancel && cancel->Cancelled())
    co_return std::unexpected(RequestError{true, std::string(kCancelled)});
  auto loop = LoopHere();
  if (!loop) co_return std::unexpected(RequestError{false, std::move(loop.error())});
  std::string url = request.url;
  auto transfer = std::make_shared<curl::Transfer>(co_await boost::asio::this_coro::executor, *loop,
                                                   deadlines_);
  if (auto ready = curl::Prepare(*transfer, std::move(request)); !ready)
    co_return std::unexpected(RequestError{false, std::move(ready.error())});
  // Off the loop's thread the transfer is posted. The raw loop pointer stays valid because Post
  // holds the loop while the command runs.
  if ((*loop)->RunsHere()) {
    (*loop)->Add(transfer);
  } else if (!(*loop)->Post([l = loop->get(), transfer] {
               if (!transfer->Cancelled()) l->Add(transfer);
             })) {
    co_return std::unexpected(RequestError{false, "upstream client stopped"});
  }

  // Declared before the subscription and so destroyed after it: the hook is detached before the
  // release.
  Abandon abandon{transfer};
  Cancellation::Subscription stop;
  if (cancel) {
    stop = cancel->OnCancel([weak = std::weak_ptr<curl::Transfer>(transfer)] {
      if (auto t = weak.lock()) t->Cancel();
    });
  }
  for (;;) {
    auto head = transfer->HeadState();
    if (head.cancelled) co_return std::unexpected(RequestError{true, std::string(kCancelled)});
    // Tested before the end: a short answer may have both its headers and its end by now, and it
    // is still a response.
    if (head.headers) {
      Result response = std::make_unique<UpstreamResponse>(transfer, std::move(stop), head.status,
                                                           std::move(head.content_type));
      transfer.reset();
      co_return response;
    }
    if (head.finished)
      co_return std::unexpected(
          RequestError{false, fmt::format("Post \"{}\": {}", url, head.failure)});
    co_await transfer->Wait();
  }
}

}  // namespace chat
