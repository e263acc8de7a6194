// Opening chat sockets: C clients, each opening its next socket on one of the user's chats as
// soon as the last one is closed, spread over T threads with an event loop each. An opening
// is timed from the TCP connect to the upgrade's answer, what a browser waits for before the
// socket is open and the prompt box takes a prompt; the closing handshake after it is not
// timed. Client i opens chat PREFIX<i mod CHATS>. A refused upgrade or a message the server
// sends on an opened socket (a notice turning it away) is an error. Reports openings per
// second, latency percentiles and the server's CPU time per opening; the last line,
// "summary: key=value ...", is for scripts.
//   socket_open_driver --server HOST:PORT --server-pid PID --cookie TEXT --session ID
//                      [--chat-prefix TEXT (c1_)] [--chats N (10)] [--role-id N (1)]
//                      [--model NAME (gpt-3.5-turbo)] [--connections C (50)]
//                      [--threads T (2)] [--seconds S (5)]
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "load_run.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string host = "127.0.0.1";
  std::string port;
  int server_pid = 0;
  std::string cookie;
  std::string session;
  std::string chat_prefix = "c1_";
  unsigned chats = 10;
  int role_id = 1;
  std::string model = "gpt-3.5-turbo";
  unsigned connections = 50;
  unsigned threads = 2;
  double seconds = 5;
};

struct Client {
  std::vector<int32_t> latencies_us;
  size_t errors = 0;
  std::string first_error;
};

awaitable<void> Run(const Options& o, tcp::endpoint at, Clock::time_point until, unsigned index,
                    Client& c) {
  const std::string target = "/api/chat/new?sessionId=" + o.session + "&chatId=" + o.chat_prefix +
                             std::to_string(index % o.chats) +
                             "&roleId=" + std::to_string(o.role_id) + "&model=" + o.model;
  while (Clock::now() < until) {
    websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
    ws.set_option(websocket::stream_base::decorator(
        [&o](websocket::request_type& r) { r.set(http::field::cookie, o.cookie); }));
    const auto started = Clock::now();
    co_await beast::get_lowest_layer(ws).async_connect(at, use_awaitable);
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    auto [refused] = co_await ws.async_handshake(o.host, target, asio::as_tuple(use_awaitable));
    const auto opened = Clock::now();
    if (refused) {
      if (c.errors++ == 0) c.first_error = "upgrade: " + refused.message();
      continue;
    }
    c.latencies_us.push_back(static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(opened - started).count()));
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    auto [closed] =
        co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(use_awaitable));
    if (closed) continue;
    // Until the server's end of the closing handshake, so that the server has let go of the
    // socket before the next one is opened. An accepted socket is silent: a message here is
    // a notice that turned it away.
    beast::flat_buffer rest;
    for (;;) {
      auto [ec, bytes] = co_await ws.async_read(rest, asio::as_tuple(use_awaitable));
      if (ec) break;
      if (c.errors++ == 0)
        c.first_error = "a message on an opened socket: " +
                        beast::buffers_to_string(rest.data()).substr(0, 200);
      rest.consume(bytes);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--server") {
      o.host = value.substr(0, value.rfind(':'));
      o.port = value.substr(value.rfind(':') + 1);
    } else if (arg == "--server-pid") {
      o.server_pid = std::stoi(value);
    } else if (arg == "--cookie") {
      o.cookie = value;
    } else if (arg == "--session") {
      o.session = value;
    } else if (arg == "--chat-prefix") {
      o.chat_prefix = value;
    } else if (arg == "--chats") {
      o.chats = static_cast<unsigned>(std::stoul(value));
    } else if (arg == "--role-id") {
      o.role_id = std::stoi(value);
    } else if (arg == "--model") {
      o.model = value;
    } else if (arg == "--connections") {
      o.connections = static_cast<unsigned>(std::stoul(value));
    } else if (arg == "--threads") {
      o.threads = static_cast<unsigned>(std::stoul(value));
    } else if (arg == "--seconds") {
      o.seconds = std::stod(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (o.port.empty() || o.server_pid <= 0 || o.session.empty() || o.threads == 0 ||
      o.connections == 0 || o.chats == 0) {
    std::fprintf(stderr,
                 "usage: socket_open_driver --server HOST:PORT --server-pid PID --cookie TEXT "
                 "--session ID [--chat-prefix P] [--chats N] [--role-id N] [--model M] "
                 "[--connections C] [--threads T] [--seconds S]\n");
    return 2;
  }
  const tcp::endpoint at(asio::ip::make_address(o.host),
                         static_cast<unsigned short>(std::stoul(o.port)));
  std::vector<Client> clients(o.connections);
  const bench::LoadRun run = bench::RunConnections(
      o.threads, o.connections, o.seconds, o.server_pid, [&](size_t i, Clock::time_point until) {
        return Run(o, at, until, static_cast<unsigned>(i), clients[i]);
      });

  std::vector<int32_t> all;
  size_t errors = 0;
  std::string first_error;
  for (auto& c : clients) {
    all.insert(all.end(), c.latencies_us.begin(), c.latencies_us.end());
    errors += c.errors;
    if (first_error.empty()) first_error = c.first_error;
  }
  const double ops = static_cast<double>(all.size()) / run.elapsed;
  const double cpu_ms = all.empty() ? 0 : run.server_cpu * 1e3 / static_cast<double>(all.size());
  const double p50 = bench::Percentile(all, 0.5), p99 = bench::Percentile(all, 0.99);
  std::printf(
      "socket open: %zu in %.1f s: %.1f/s, latency p50 %.2f ms p99 %.2f ms, server %.3f ms CPU "
      "per opening, %zu errors, %zu clients failed\n",
      all.size(), run.elapsed, ops, p50, p99, cpu_ms, errors, run.failed);
  if (!first_error.empty()) std::printf("first error: %s\n", first_error.c_str());
  std::printf("summary: ops=%.1f p50_ms=%.2f p99_ms=%.2f cpu_ms=%.3f errors=%zu failed=%zu\n", ops,
              p50, p99, cpu_ms, errors, run.failed);
  return errors || run.failed ? 1 : 0;
}
