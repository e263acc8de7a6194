#pragma once
// The upstream transport: HTTP requests whose answers are read as they stream in,
// each tied to a Cancellation. One instance serves the whole process; connections to
// the same host are reused between requests unless a proxy is configured.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>

#include "chat/upstream/cancellation.hpp"
#include "chat/upstream/request.hpp"
#include "chat/upstream/response.hpp"

namespace chat {

namespace curl {
class EventLoop;
}

class UpstreamClient {
 public:
  UpstreamClient(std::shared_ptr<curl::EventLoop> loop, Deadlines deadlines);
  // Ends every transfer still open; their readers see a failure.
  ~UpstreamClient();
  UpstreamClient(const UpstreamClient&) = delete;
  UpstreamClient& operator=(const UpstreamClient&) = delete;

  // POSTs the body; resolves once the answer's headers are in, whatever its status.
  // A cancel before that reads as RequestError{cancelled = true}. A deadline that passes
  // fails the request, or the reading of its body.
  boost::asio::awaitable<std::expected<std::unique_ptr<UpstreamResponse>, RequestError>> Send(
      UpstreamRequest request, std::shared_ptr<Cancellation> cancel);

 private:
  std::shared_ptr<curl::EventLoop> loop_;
  Deadlines deadlines_;
};

// Starts the transport's own thread.
std::expected<std::unique_ptr<UpstreamClient>, std::string> NewUpstreamClient(
    Deadlines deadlines = {});

}  // namespace chat
