#include "chat/upstream/client.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "chat/upstream/event_loop.hpp"
#include "chat/upstream/prepare.hpp"
#include "chat/upstream/transfer.hpp"

namespace chat {

namespace {
constexpr std::string_view kCancelled = "request cancelled";

// Ends a transfer that never became a response.
struct Abandon {
  std::shared_ptr<curl::Transfer>& transfer;
  ~Abandon() {
    if (transfer) transfer->Release();
  }
};
}  // namespace

UpstreamClient::UpstreamClient(std::shared_ptr<curl::EventLoop> loop, Deadlines deadlines)
    : loop_(std::move(loop)), deadlines_(deadlines) {}

UpstreamClient::~UpstreamClient() { loop_->Stop(); }

std::expected<std::unique_ptr<UpstreamClient>, std::string> NewUpstreamClient(Deadlines deadlines) {
  auto loop = curl::EventLoop::Start();
  if (!loop) return std::unexpected(std::move(loop.error()));
  return std::make_unique<UpstreamClient>(std::move(*loop), deadlines);
}

boost::asio::awaitable<std::expected<std::unique_ptr<UpstreamResponse>, RequestError>>
UpstreamClient::Send(UpstreamRequest request, std::shared_ptr<Cancellation> cancel) {
  using Result = std::expected<std::unique_ptr<UpstreamResponse>, RequestError>;
  if (cancel && cancel->Cancelled())
    co_return std::unexpected(RequestError{true, std::string(kCancelled)});
  std::string url = request.url;
  auto transfer = std::make_shared<curl::Transfer>(co_await boost::asio::this_coro::executor, loop_,
                                                   deadlines_);
  if (auto ready = curl::Prepare(*transfer, std::move(request)); !ready)
    co_return std::unexpected(RequestError{false, std::move(ready.error())});
  bool posted = loop_->Post([l = loop_.get(), transfer] {
    if (!transfer->Cancelled()) l->Add(transfer);
  });
  if (!posted) co_return std::unexpected(RequestError{false, "upstream client stopped"});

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
