/*
 * Runs a SOCKS5 server on one background thread. Accept starts a Serve coroutine for each client;
 * Serve takes the greeting and the CONNECT request, connects to the named host and leaves the two
 * sockets to a pair of Pump coroutines, one for each direction. The sockets are used only on the
 * io_context's thread, while the tunnel count is atomic because Tunnels reads it from the caller's
 * thread.
 */
#include "support/socks5_proxy.hpp"

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>

namespace testkit {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
// Errors come back as the first element of the awaited tuple instead of being thrown.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The two pumps of a tunnel share both sockets, which live until the second pump has ended.
asio::awaitable<void> Pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  std::array<char, 16384> buffer;
  for (;;) {
    auto [ec, n] = co_await from->async_read_some(asio::buffer(buffer), kTuple);
    if (ec) break;
    auto [wec, w] = co_await asio::async_write(*to, asio::buffer(buffer.data(), n), kTuple);
    if (wec) break;
  }
  boost::system::error_code ignored;
  // Shutting down the sending side lets the receiver read what was already relayed and then see
  // the end of the stream.
  to->shutdown(tcp::socket::shutdown_send, ignored);
  from->close(ignored);
}

asio::awaitable<void> Serve(std::shared_ptr<tcp::socket> client, std::atomic<size_t>& tunnels) {
  auto ex = client->get_executor();
  uint8_t head[2];
  if (std::get<0>(co_await asio::async_read(*client, asio::buffer(head), kTuple)) || head[0] != 5)
    co_return;
  // head[1] is how many method bytes follow. They are read only to reach the request behind them;
  // the answer is 0, no authentication, whatever they list.
  std::string methods(head[1], '\0');
  if (std::get<0>(co_await asio::async_read(*client, asio::buffer(methods), kTuple))) co_return;
  const uint8_t no_auth[2] = {5, 0};
  if (std::get<0>(co_await asio::async_write(*client, asio::buffer(no_auth), kTuple))) co_return;
  // Version, command (1 is CONNECT), a reserved byte and the address type.
  uint8_t request[4];
  if (std::get<0>(co_await asio::async_read(*client, asio::buffer(request), kTuple)) ||
      request[1] != 1)
    co_return;
  std::string host;
  if (request[3] == 1) {
    std::array<uint8_t, 4> v4;
    if (std::get<0>(co_await asio::async_read(*client, asio::buffer(v4), kTuple))) co_return;
    // Written as text so that addresses and names take the same path through the resolver.
    host = asio::ip::make_address_v4(v4).to_string();
  } else if (request[3] == 3) {
    uint8_t length = 0;
    if (std::get<0>(co_await asio::async_read(*client, asio::buffer(&length, 1), kTuple)))
      co_return;
    host.resize(length);
    if (std::get<0>(co_await asio::async_read(*client, asio::buffer(host), kTuple))) co_return;
  } else {
    co_return;
  }
  uint8_t port_bytes[2];
  if (std::get<0>(co_await asio::async_read(*client, asio::buffer(port_bytes), kTuple))) co_return;
  // The port comes high byte first: 0x1F 0x90 gives 31 * 256 + 144 = 8080.
  const uint16_t port = static_cast<uint16_t>(port_bytes[0] << 8 | port_bytes[1]);
  tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), kTuple);
  auto target = std::make_shared<tcp::socket>(ex);
  bool connected = false;
  if (!rec) {
    auto [cec, where] = co_await asio::async_connect(*target, endpoints, kTuple);
    connected = !cec;
  }
  // The second byte is the result: 0 for success, 5 when either the lookup or the connection
  // failed. The bound address and port are sent as zeros.
  const uint8_t reply[10] = {5, static_cast<uint8_t>(connected ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
  if (std::get<0>(co_await asio::async_write(*client, asio::buffer(reply), kTuple)) || !connected)
    co_return;
  ++tunnels;
  asio::co_spawn(ex, Pump(client, target), asio::detached);
  asio::co_spawn(ex, Pump(target, client), asio::detached);
}

}  // namespace

struct Socks5Proxy::Impl {
  asio::io_context io;
  // Port 0 lets the system choose; the acceptor is bound on construction, so Port works before the
  // thread runs.
  tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  std::atomic<size_t> tunnels{0};
  std::thread thread;

  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io, Serve(std::make_shared<tcp::socket>(std::move(socket)), tunnels),
                     asio::detached);
    }
  }
};

Socks5Proxy::Socks5Proxy() : impl_(std::make_unique<Impl>()) {
  // Spawned before the thread starts, since run returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->Accept(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

Socks5Proxy::~Socks5Proxy() {
  // Stopping makes run return even with tunnels open, and the join keeps impl_ alive until the
  // thread has left it.
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t Socks5Proxy::Port() const { return impl_->acceptor.local_endpoint().port(); }

size_t Socks5Proxy::Tunnels() const { return impl_->tunnels.load(); }

}  // namespace testkit
