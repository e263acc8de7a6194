#pragma once
// The answer of an upstream request, its body still streaming in. Destroying it ends
// the transfer, whatever state it is in.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "chat/upstream/cancellation.hpp"
#include "chat/upstream/request.hpp"

namespace chat {

namespace curl {
class Transfer;
}

class UpstreamResponse {
 public:
  UpstreamResponse(std::shared_ptr<curl::Transfer> transfer, Cancellation::Subscription stop,
                   long status, std::string content_type);
  ~UpstreamResponse();
  UpstreamResponse(const UpstreamResponse&) = delete;
  UpstreamResponse& operator=(const UpstreamResponse&) = delete;

  std::string_view ContentType() const { return content_type_; }
  long Status() const { return status_; }

  // The next line with its '\n', however long. The end of the body reads as Eof; a last
  // line without '\n' is dropped.
  boost::asio::awaitable<std::expected<std::string, ReadError>> ReadLine();
  // The rest of the body.
  boost::asio::awaitable<std::expected<std::string, ReadError>> ReadAll();

 private:
  // Waits for more body bytes; Data or an error that ends reading.
  boost::asio::awaitable<std::expected<void, ReadError>> fill();

  std::shared_ptr<curl::Transfer> transfer_;
  Cancellation::Subscription stop_;
  long status_;
  std::string content_type_;
  std::string pending_;  // received, not yet returned: pending_[start_..]
  size_t start_ = 0;
  size_t scanned_ = 0;  // no '\n' in pending_[start_..scanned_)
};

}  // namespace chat
