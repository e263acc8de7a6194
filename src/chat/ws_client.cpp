#include "chat/ws_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <utility>

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::awaitable;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// The library's default, set here so that it stays the cap whatever the default becomes.
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
// Bytes queued for a peer beyond which a sender waits for the writer.
constexpr std::size_t kQueueLimit = 256 * 1024;

ReceiveError ReceiveErrorOf(const boost::system::error_code& ec) {
  using Kind = ReceiveError::Kind;
  Kind kind = Kind::Failed;
  if (ec == websocket::error::closed)
    kind = Kind::PeerClosed;
  else if (ec == boost::beast::error::timeout)
    kind = Kind::TimedOut;
  else if (ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::connection_aborted || ec == asio::error::broken_pipe ||
           ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
           ec == asio::error::not_connected || ec == asio::error::shut_down)
    kind = Kind::Gone;
  return {kind, ec.message()};
}

ReceiveError ClosedHere() { return {ReceiveError::Kind::Gone, std::string(ErrConClosed)}; }
}  // namespace

WsClient::WsClient(Stream stream, Threads threads) : conn_(std::move(stream)) {
  if (threads == Threads::Many) strand_.emplace(asio::make_strand(conn_.get_executor()));
  executor_ = strand_ ? asio::any_io_executor(*strand_) : conn_.get_executor();
  if (!strand_) own_ = executor_.target<asio::io_context::executor_type>();
  conn_.binary(mt == BinaryMessage);
  conn_.read_message_max(kMaxMessage);
  // After the peer's close frame the library still waits for the connection to end; a
  // peer that never ends it times out, and that is still the peer's close.
  conn_.control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
    if (kind == websocket::frame_type::close) peer_closed_ = true;
  });
}

std::shared_ptr<WsClient> NewWsClient(WsClient::Stream stream, WsClient::Threads threads) {
  return std::make_shared<WsClient>(std::move(stream), threads);
}

bool WsClient::OnLock() const {
  if (strand_) return strand_->running_in_this_thread();
  return own_ != nullptr && own_->running_in_this_thread();
}

awaitable<std::expected<void, std::string>> WsClient::Send(std::string bytes) {
  // Off the executor the frame is queued there; on it, in this frame.
  if (!OnLock())
    co_return co_await asio::co_spawn(executor_, SendHere(shared_from_this(), std::move(bytes)),
                                      asio::use_awaitable);
  if (closed_.load()) co_return std::unexpected(std::string(ErrConClosed));
  if (write_error_) co_return std::unexpected(*write_error_);
  queued_bytes_ += bytes.size();
  queue_.push_back(std::move(bytes));
  if (!writing_) {
    writing_ = true;
    WriteNext();
  }
  if (writing_ && queued_bytes_ > kQueueLimit) {
    // A peer that reads slowly holds up its prompt, not the server's memory.
    auto self = shared_from_this();
    while (writing_ && queued_bytes_ > kQueueLimit) {
      co_await Drained();
    }
  }
  if (write_error_) co_return std::unexpected(*write_error_);
  co_return std::expected<void, std::string>{};
}

awaitable<std::expected<void, std::string>> WsClient::SendHere(std::shared_ptr<WsClient> self,
                                                               std::string bytes) {
  co_return co_await self->Send(std::move(bytes));
}

// The writer is a chain of completions rather than a coroutine: a socket that sends one
// piece at a time starts no coroutine per piece.
void WsClient::WriteNext() {
  if (batch_at_ == batch_.size()) {
    batch_.clear();
    batch_at_ = 0;
    // Whatever came in while the last batch was written goes next, in order.
    batch_.swap(queue_);
  }
  if (batch_.empty() || drop_requested_) {
    writing_ = false;
    batch_.clear();
    queue_.clear();
    batch_at_ = queued_bytes_ = 0;
    if (drop_requested_) DropConnection();
    WakeSenders();
    return;
  }
  conn_.async_write(asio::buffer(batch_[batch_at_]),
                    asio::bind_executor(executor_, [self = shared_from_this()](
                                                       const boost::system::error_code& ec,
                                                       std::size_t) { self->written(ec); }));
}

void WsClient::written(const boost::system::error_code& ec) {
  queued_bytes_ -= batch_[batch_at_].size();
  ++batch_at_;
  if (ec) {
    write_error_ = ec.message();
    // Nothing queued can follow a frame that did not go out whole.
    drop_requested_ = true;
  }
  if (queued_bytes_ <= kQueueLimit) WakeSenders();
  WriteNext();
}

awaitable<void> WsClient::Drained() {
  // Never expires: only the writer's cancel ends a wait, and it ends every wait at once.
  if (!drained_)
    drained_ = std::make_unique<asio::steady_timer>(conn_.get_executor(),
                                                    asio::steady_timer::time_point::max());
  co_await drained_->async_wait(kTuple);
}

void WsClient::WakeSenders() {
  if (drained_) drained_->cancel();
}

awaitable<ReceiveResult> WsClient::Receive() {
  if (closed_.load()) co_return std::unexpected(ClosedHere());
  // Off the executor the read is started there; on it, in this frame.
  if (!OnLock())
    co_return co_await asio::co_spawn(executor_, ReceiveHere(shared_from_this()),
                                      asio::use_awaitable);
  auto self = shared_from_this();
  auto [ec, n] = co_await conn_.async_read(ReadBuffer(), kTuple);
  co_return received(ec);
}

awaitable<ReceiveResult> WsClient::ReceiveHere(std::shared_ptr<WsClient> self) {
  co_return co_await self->Receive();
}

chat::IdleReadBuffer& WsClient::ReadBuffer() {
  read_data_.clear();
  return read_buffer_.emplace(read_data_);
}

ReceiveResult WsClient::received(const boost::system::error_code& ec) {
  read_buffer_.reset();
  if (ec) {
    read_data_.clear();
    read_data_.shrink_to_fit();
    auto error = ReceiveErrorOf(ec);
    if (peer_closed_) error.kind = ReceiveError::Kind::PeerClosed;
    return std::unexpected(std::move(error));
  }
  // The message leaves with the result, and the string is empty again.
  return WsFrame{conn_.got_text() ? TextMessage : BinaryMessage, std::exchange(read_data_, {})};
}

void WsClient::PostClosed(std::function<void(ReceiveResult)> done) {
  asio::post(executor_, [done = std::move(done)] { done(std::unexpected(ClosedHere())); });
}

void WsClient::Close() {
  if (closed_.exchange(true)) return;
  asio::dispatch(executor_, [self = shared_from_this()] {
    // A frame being written is finished first; the writer then drops the connection.
    self->drop_requested_ = true;
    if (!self->writing_) self->DropConnection();
  });
}

awaitable<void> WsClient::CloseNormal(std::chrono::steady_clock::duration deadline) {
  if (closed_.exchange(true)) co_return;
  if (OnLock()) co_return co_await CloseNormalHere(shared_from_this(), deadline);
  co_await asio::co_spawn(executor_, CloseNormalHere(shared_from_this(), deadline),
                          asio::use_awaitable);
}

awaitable<void> WsClient::CloseNormalHere(std::shared_ptr<WsClient> self,
                                          std::chrono::steady_clock::duration deadline) {
  // The frames queued before the close frame go out first.
  while (self->writing_ && !self->drop_requested_) {
    co_await self->Drained();
  }
  if (!self->writing_ && !self->dropped_) {
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = deadline;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    self->conn_.set_option(limits);
    co_await self->conn_.async_close(websocket::close_code::normal, kTuple);
  }
  // A write in flight drops the connection when it completes.
  if (!self->writing_) self->DropConnection();
}

void WsClient::DropConnection() {
  if (dropped_) return;
  dropped_ = true;
  boost::beast::get_lowest_layer(conn_).close();
}
