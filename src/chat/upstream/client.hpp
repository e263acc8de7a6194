#pragma once
// The upstream transport: HTTP requests whose answers are read as they stream in,
// each tied to a Cancellation. One instance serves the whole process. A request runs on
// the curl loop of the I/O thread that sends it, so its bytes reach the reader there;
// a sender on any other thread shares one loop on a thread of the client's own.
// Connections to the same host are reused between requests of one loop unless a proxy
// is configured.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "chat/upstream/cancellation.hpp"
#include "chat/upstream/request.hpp"
#include "chat/upstream/response.hpp"
#include "types/guarded_by.hpp"

namespace chat {

namespace curl {
class EventLoop;
class LoopThread;
}  // namespace curl

class UpstreamClient {
 public:
  explicit UpstreamClient(Deadlines deadlines);
  // Ends every transfer still open on the client's own thread; their readers see a
  // failure. Those on I/O threads end with their thread's loop.
  ~UpstreamClient();
  UpstreamClient(const UpstreamClient&) = delete;
  UpstreamClient& operator=(const UpstreamClient&) = delete;

  // POSTs the body; resolves once the answer's headers are in, whatever its status.
  // A cancel before that reads as RequestError{cancelled = true}. A deadline that passes
  // fails the request, or the reading of its body.
  boost::asio::awaitable<std::expected<std::unique_ptr<UpstreamResponse>, RequestError>> Send(
      UpstreamRequest request, std::shared_ptr<Cancellation> cancel);

 private:
  // The loop for a sender on the calling thread.
  std::expected<std::shared_ptr<curl::EventLoop>, std::string> LoopHere();

  Deadlines deadlines_;
  std::mutex own_mutex_;
  // started by the first sender that needs it
  std::unique_ptr<curl::LoopThread> own_ GUARDED_BY(own_mutex_);
};

std::unique_ptr<UpstreamClient> NewUpstreamClient(Deadlines deadlines = {});

// Gives the calling thread, which runs `io` alone, a curl loop of its own for as long as
// the returned scope lives; requests sent from that thread then run on it.
std::shared_ptr<void> BindUpstreamLoop(boost::asio::io_context& io);

}  // namespace chat
