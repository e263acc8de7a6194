// The floor of any relay: a bare Beast WebSocket server that answers every data message by
// asking the upstream over plain HTTP/1.1 (a new connection per answer, as small a request
// as the upstream takes) and forwarding each streamed piece's content as one "middle" frame,
// between "start" and "end" frames. It does what every relay must do per piece (wake on the
// upstream socket, read it, find the content, write the frame) and nothing else: no
// database, no logins, no filters, no HTTP or JSON parsing beyond finding the content; one
// io_context per thread, sockets dealt out in turn.
//   bare_relay_server --upstream PORT [--threads N (2)]
// prints the bound port on its first line and serves until killed.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bare_ws_server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::as_tuple;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

struct Options {
  unsigned threads = 2;
  unsigned short upstream_port = 0;
};

// The content of one event's delta, still JSON-escaped; empty when it has none.
std::string_view ContentOf(std::string_view event) {
  constexpr std::string_view key = R"("content":")";
  const size_t at = event.find(key);
  if (at == std::string_view::npos) return {};
  const size_t from = at + key.size();
  size_t to = from;
  while (to < event.size() && event[to] != '"') to += event[to] == '\\' ? 2 : 1;
  return event.substr(from, std::min(to, event.size()) - from);
}

using Ws = websocket::stream<beast::tcp_stream>;

awaitable<void> Answer(const Options& o, Ws& ws) {
  tcp::socket upstream(ws.get_executor());
  co_await upstream.async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), o.upstream_port), use_awaitable);
  const std::string body =
      R"({"model":"bench","stream":true,"messages":[{"role":"user","content":"hi"}]})";
  const std::string request =
      "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Bearer bench-key\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  co_await asio::async_write(upstream, asio::buffer(request), use_awaitable);

  // The raw bytes, chunk framing and all: every piece is one "data:" event ending in a
  // blank line, and the framing between chunks never holds one.
  std::string pending;
  char chunk[16384];
  bool started = false, done = false;
  while (!done) {
    auto [ec, n] = co_await upstream.async_read_some(asio::buffer(chunk), as_tuple(use_awaitable));
    if (ec) break;
    pending.append(chunk, n);
    if (!started) {
      const size_t head = pending.find("\r\n\r\n");
      if (head == std::string::npos) continue;
      pending.erase(0, head + 4);
      started = true;
      co_await ws.async_write(asio::buffer(bare::Frame("start", "")), use_awaitable);
    }
    size_t from = 0;
    for (size_t end; (end = pending.find("\n\n", from)) != std::string::npos; from = end + 2) {
      const std::string_view event = std::string_view(pending).substr(from, end - from);
      if (event.ends_with("[DONE]")) done = true;
      const std::string_view content = ContentOf(event);
      if (!content.empty())
        co_await ws.async_write(asio::buffer(bare::Frame("middle", content)), use_awaitable);
    }
    pending.erase(0, from);
  }
  co_await ws.async_write(asio::buffer(bare::Frame("end", "")), use_awaitable);
}

awaitable<void> Serve(const Options& o, tcp::socket socket) {
  socket.set_option(tcp::no_delay(true));  // a piece must not wait for the last one's ACK
  Ws ws(std::move(socket));
  ws.binary(true);
  co_await ws.async_accept(use_awaitable);
  for (;;) {
    beast::flat_buffer prompt;
    co_await ws.async_read(prompt, use_awaitable);
    co_await Answer(o, ws);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const bool parsed = bare::ParseFlags(
      argc, argv,
      {{"--threads",
        [&](const char* v) { o.threads = static_cast<unsigned>(std::strtoul(v, nullptr, 10)); }},
       {"--upstream",
        [&](const char* v) {
          o.upstream_port = static_cast<unsigned short>(std::strtoul(v, nullptr, 10));
        }}},
      "bare_relay_server --upstream PORT [--threads N]");
  if (!parsed) return 2;
  if (o.threads < 1 || o.upstream_port == 0) {
    std::fprintf(stderr, "bare_relay_server: --upstream PORT is needed, and one thread or more\n");
    return 2;
  }

  return bare::Run(o.threads, [&o](tcp::socket socket) { return Serve(o, std::move(socket)); });
}
