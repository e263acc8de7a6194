// The floor the chat server is measured against: a bare Beast WebSocket server that
// answers every data message with the frames the chat server sends for an answer
// ("start", N "middle" pieces stamped "t=<us>;" with their write time, R per second,
// then "end"), written straight from a timer on the socket's own thread. No database,
// no upstream, no filters; one io_context per thread, sockets dealt out in turn.
//   bare_push_server [--threads N (2)] [--pieces N (100)] [--pieces-per-second R (20)]
// prints the bound port on its first line and serves until killed.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bare_ws_server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

struct Options {
  unsigned threads = 2;
  size_t pieces = 100;
  double per_second = 20;
};

std::string StampedPiece() {
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  return bare::Frame("middle", "t=" + std::to_string(now) + ";");
}

awaitable<void> Serve(const Options& o, tcp::socket socket) {
  socket.set_option(tcp::no_delay(true));  // a piece must not wait for the last one's ACK
  websocket::stream<beast::tcp_stream> ws(std::move(socket));
  ws.binary(true);
  co_await ws.async_accept(use_awaitable);
  const auto interval = std::chrono::microseconds(static_cast<int64_t>(1e6 / o.per_second));
  asio::steady_timer timer(ws.get_executor());
  for (;;) {
    beast::flat_buffer prompt;
    co_await ws.async_read(prompt, use_awaitable);
    co_await ws.async_write(asio::buffer(bare::Frame("start", "")), use_awaitable);
    for (size_t i = 0; i < o.pieces; ++i) {
      if (i > 0) {
        timer.expires_after(interval);
        co_await timer.async_wait(use_awaitable);
      }
      co_await ws.async_write(asio::buffer(StampedPiece()), use_awaitable);
    }
    co_await ws.async_write(asio::buffer(bare::Frame("end", "")), use_awaitable);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const bool parsed = bare::ParseFlags(
      argc, argv,
      {{"--threads",
        [&](const char* v) { o.threads = static_cast<unsigned>(std::strtoul(v, nullptr, 10)); }},
       {"--pieces", [&](const char* v) { o.pieces = std::strtoul(v, nullptr, 10); }},
       {"--pieces-per-second", [&](const char* v) { o.per_second = std::strtod(v, nullptr); }}},
      "bare_push_server [--threads N] [--pieces N] [--pieces-per-second R]");
  if (!parsed) return 2;
  if (o.threads < 1 || !(o.per_second > 0)) return 2;

  return bare::Run(o.threads, [&o](tcp::socket socket) { return Serve(o, std::move(socket)); });
}
