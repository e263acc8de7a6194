/*
 * Lets a coroutine read a response body line by line or whole. ReadLine and ReadAll both loop over
 * fill, which appends what the transfer has received to pending_ and sleeps when there is nothing
 * yet. The offsets into pending_ carry over between calls without a lock, so reads must not
 * overlap.
 */
#include "chat/upstream/response.hpp"

#include "chat/upstream/transfer.hpp"

namespace chat {

namespace {
constexpr std::string_view kCancelled = "request cancelled";
}

UpstreamResponse::UpstreamResponse(std::shared_ptr<curl::Transfer> transfer,
                                   Cancellation::Subscription stop, long status,
                                   std::string content_type)
    : transfer_(std::move(transfer)),
      stop_(std::move(stop)),
      status_(status),
      content_type_(std::move(content_type)) {}

UpstreamResponse::~UpstreamResponse() {
  stop_.reset();
  transfer_->Release();
}

boost::asio::awaitable<std::expected<void, ReadError>> UpstreamResponse::fill() {
  for (;;) {
    std::string failure;
    // The state is asked again after every wait, since a wake-up may be left over from bytes
    // already taken.
    switch (transfer_->TakeBody(pending_, failure)) {
      case curl::Transfer::Took::Data:
        co_return std::expected<void, ReadError>{};
      case curl::Transfer::Took::Cancelled:
        co_return std::unexpected(ReadError{ReadError::Kind::Cancelled, std::string(kCancelled)});
      case curl::Transfer::Took::Eof:
        co_return std::unexpected(ReadError{ReadError::Kind::Eof, "EOF"});
      case curl::Transfer::Took::Failed:
        co_return std::unexpected(ReadError{ReadError::Kind::Failed, std::move(failure)});
      case curl::Transfer::Took::TimedOut:
        co_return std::unexpected(ReadError{ReadError::Kind::TimedOut, std::move(failure)});
      case curl::Transfer::Took::Empty:
        co_await transfer_->Wait();
        break;
    }
  }
}

boost::asio::awaitable<std::expected<std::string, ReadError>> UpstreamResponse::ReadLine() {
  for (;;) {
    // Checked before the search, or lines already in pending_ would still be returned after a
    // cancel.
    if (transfer_->Cancelled())
      co_return std::unexpected(ReadError{ReadError::Kind::Cancelled, std::string(kCancelled)});
    // With "ab\ncd\n", the first call returns "ab\n" and sets start_ to 3, not past half of 6, so
    // nothing is erased. The second finds the '\n' at 5, reaches the end and clears the string.
    if (auto nl = pending_.find('\n', scanned_); nl != std::string::npos) {
      std::string line = pending_.substr(start_, nl + 1 - start_);
      start_ = scanned_ = nl + 1;
      if (start_ == pending_.size()) {
        pending_.clear();
        start_ = scanned_ = 0;
      } else if (start_ > pending_.size() / 2) {
        // Drop what was returned once it is the larger part, so a long stream stays
        // linear and small.
        pending_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
      }
      co_return line;
    }
    // A partial line is searched once; the next search begins at the newly received bytes.
    scanned_ = pending_.size();
    if (auto more = co_await fill(); !more) co_return std::unexpected(std::move(more.error()));
  }
}

boost::asio::awaitable<std::expected<std::string, ReadError>> UpstreamResponse::ReadAll() {
  for (;;) {
    auto more = co_await fill();
    if (more) continue;
    // Only Eof means the body is complete. Any other end returns the error instead of a partial
    // body.
    if (more.error().kind != ReadError::Kind::Eof)
      co_return std::unexpected(std::move(more.error()));
    std::string all = pending_.substr(start_);
    pending_.clear();
    start_ = scanned_ = 0;
    co_return all;
  }
}

}  // namespace chat
