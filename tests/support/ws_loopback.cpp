/*
 * Builds both ends of one WebSocket connection inside the test process. The constructor starts an
 * accepting coroutine on the server threads, then connects and shakes hands from the calling
 * thread. After that, Read and the Write calls block on the peer's socket while the server end
 * works on its own threads.
 */
#include "support/ws_loopback.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace wstest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

Loopback::Loopback(unsigned threads) {
  tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto accepted = asio::co_spawn(
      io_,
      [&acceptor]() -> asio::awaitable<std::shared_ptr<WsClient>> {
        tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        WsClient::Stream ws(std::move(socket));
        co_await ws.async_accept(asio::use_awaitable);
        co_return NewWsClient(std::move(ws));
      },
      asio::use_future);
  // The threads must be running before the blocking handshake below, which waits for the server
  // side's answer. At least one is needed.
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });

  peer_ = std::make_unique<websocket::stream<tcp::socket>>(peer_io_);
  peer_->next_layer().connect(acceptor.local_endpoint());
  peer_->handshake("127.0.0.1", "/api/chat/new");
  // Raises Beast's default limit of 16 MiB to 64 MiB, so that large messages can be read.
  peer_->read_message_max(64 * 1024 * 1024);
  server = accepted.get();
}

Loopback::~Loopback() {
  server->Close();
  beast::error_code ignored;
  peer_->next_layer().close(ignored);
  // `server` is declared before `io_` and would otherwise outlive it. The work guard goes next, as
  // run() does not return while it is held, and the joins come last.
  server.reset();
  work_.reset();
  for (auto& t : threads_) t.join();
}

PeerFrame Loopback::Read() {
  beast::flat_buffer buffer;
  beast::error_code ec;
  peer_->read(buffer, ec);
  // Failures, including a close by the server, are returned in the frame, so a test can check for
  // them without catching.
  if (ec) return {false, false, {}, ec.message()};
  return {true, peer_->got_binary(), beast::buffers_to_string(buffer.data()), {}};
}

void Loopback::WriteText(const std::string& text) {
  // The message type stays set on the stream, so each write call chooses its own.
  peer_->text(true);
  peer_->write(asio::buffer(text));
}

void Loopback::WriteBinary(const std::string& bytes) {
  peer_->binary(true);
  peer_->write(asio::buffer(bytes));
}

}  // namespace wstest
