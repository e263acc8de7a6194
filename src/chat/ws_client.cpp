#include "chat/ws_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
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

ReceiveError receiveError(const boost::system::error_code& ec) {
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

ReceiveError closedHere() { return {ReceiveError::Kind::Gone, std::string(ErrConClosed)}; }
}  // namespace

WsClient::WsClient(Stream stream)
    : Conn(std::move(stream)), lock(asio::make_strand(Conn.get_executor())) {
  Conn.binary(mt == BinaryMessage);
  Conn.read_message_max(kMaxMessage);
  // After the peer's close frame the library still waits for the connection to end; a
  // peer that never ends it times out, and that is still the peer's close.
  Conn.control_callback([this](websocket::frame_type kind, boost::beast::string_view) {
    if (kind == websocket::frame_type::close) peer_closed_ = true;
  });
}

std::shared_ptr<WsClient> NewWsClient(WsClient::Stream stream) {
  return std::make_shared<WsClient>(std::move(stream));
}

awaitable<std::expected<void, std::string>> WsClient::Send(std::string bytes) {
  if (lock.running_in_this_thread())
    co_return co_await sendHere(shared_from_this(), std::move(bytes));
  co_return co_await asio::co_spawn(lock, sendHere(shared_from_this(), std::move(bytes)),
                                    asio::use_awaitable);
}

awaitable<std::expected<void, std::string>> WsClient::sendHere(std::shared_ptr<WsClient> self,
                                                               std::string bytes) {
  if (self->closed.load()) co_return std::unexpected(std::string(ErrConClosed));
  self->writing_ = true;
  auto [ec, n] = co_await self->Conn.async_write(asio::buffer(bytes), kTuple);
  self->writing_ = false;
  // A Close that came during the write waited for it.
  if (self->closed.load()) self->dropConnection();
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>{};
}

awaitable<ReceiveResult> WsClient::Receive() {
  if (closed.load()) co_return std::unexpected(closedHere());
  if (lock.running_in_this_thread()) co_return co_await receiveHere(shared_from_this());
  co_return co_await asio::co_spawn(lock, receiveHere(shared_from_this()), asio::use_awaitable);
}

awaitable<ReceiveResult> WsClient::receiveHere(std::shared_ptr<WsClient> self) {
  if (self->closed.load()) co_return std::unexpected(closedHere());
  // Read straight into the result: an idle socket holds no message buffer.
  std::string data;
  auto buffer = asio::dynamic_buffer(data);
  auto [ec, n] = co_await self->Conn.async_read(buffer, kTuple);
  if (ec) {
    auto error = receiveError(ec);
    if (self->peer_closed_) error.kind = ReceiveError::Kind::PeerClosed;
    co_return std::unexpected(std::move(error));
  }
  co_return WsFrame{self->Conn.got_text() ? TextMessage : BinaryMessage, std::move(data)};
}

void WsClient::Close() {
  if (closed.exchange(true)) return;
  asio::dispatch(lock, [self = shared_from_this()] {
    if (!self->writing_) self->dropConnection();
  });
}

awaitable<void> WsClient::CloseNormal(std::chrono::steady_clock::duration deadline) {
  if (closed.exchange(true)) co_return;
  if (lock.running_in_this_thread())
    co_return co_await closeNormalHere(shared_from_this(), deadline);
  co_await asio::co_spawn(lock, closeNormalHere(shared_from_this(), deadline), asio::use_awaitable);
}

awaitable<void> WsClient::closeNormalHere(std::shared_ptr<WsClient> self,
                                          std::chrono::steady_clock::duration deadline) {
  if (!self->writing_ && !self->dropped_) {
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = deadline;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    self->Conn.set_option(limits);
    co_await self->Conn.async_close(websocket::close_code::normal, kTuple);
  }
  // A write in flight drops the connection when it completes.
  if (!self->writing_) self->dropConnection();
}

void WsClient::dropConnection() {
  if (dropped_) return;
  dropped_ = true;
  boost::beast::get_lowest_layer(Conn).close();
}
