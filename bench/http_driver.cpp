// HTTP/1.1 load on one path: C kept-alive connections, each sending its next GET as soon
// as the answer to the last one is in, spread over T threads with an event loop each.
// Reports requests per second, latency percentiles, and the server's CPU time per
// request (utime + stime from /proc). The last line, "summary: key=value ...", is for
// scripts. Every answer must have status 200 and a body of --expect-bytes bytes.
//   http_driver --server HOST:PORT --server-pid PID [--path P (/)] [--connections C (64)]
//               [--threads T (2)] [--seconds S (10)] [--expect-bytes N] [--cookie TEXT]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "load_run.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string host = "127.0.0.1";
  std::string port;
  int server_pid = 0;
  std::string path = "/";
  unsigned connections = 64;
  unsigned threads = 2;
  double seconds = 10;
  long expect_bytes = -1;
  std::string cookie;  // sent with every request when not empty: a signed-in load
  std::string body;    // when not empty: a POST of this JSON body instead of a GET
};

struct Connection {
  std::vector<int32_t> latencies_us;
  size_t errors = 0;
};

awaitable<void> Run(const Options& o, tcp::endpoint at, Clock::time_point until, Connection& c) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  co_await stream.async_connect(at, use_awaitable);
  stream.socket().set_option(tcp::no_delay(true));
  http::request<http::string_body> req{o.body.empty() ? http::verb::get : http::verb::post, o.path,
                                       11};
  req.set(http::field::host, o.host);
  if (!o.cookie.empty()) req.set(http::field::cookie, o.cookie);
  if (!o.body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = o.body;
    req.prepare_payload();
  }
  beast::flat_buffer buffer;
  while (Clock::now() < until) {
    const auto sent = Clock::now();
    co_await http::async_write(stream, req, use_awaitable);
    http::response<http::string_body> res;
    co_await http::async_read(stream, buffer, res, use_awaitable);
    c.latencies_us.push_back(static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count()));
    if (res.result() != http::status::ok ||
        (o.expect_bytes >= 0 && static_cast<long>(res.body().size()) != o.expect_bytes))
      ++c.errors;
    if (!res.keep_alive()) co_return;  // counted: the server would not keep it open
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    std::string value = argv[i + 1];
    if (arg == "--server") {
      o.host = value.substr(0, value.rfind(':'));
      o.port = value.substr(value.rfind(':') + 1);
    } else if (arg == "--server-pid") {
      o.server_pid = std::stoi(value);
    } else if (arg == "--path") {
      o.path = value;
    } else if (arg == "--connections") {
      o.connections = static_cast<unsigned>(std::stoul(value));
    } else if (arg == "--threads") {
      o.threads = static_cast<unsigned>(std::stoul(value));
    } else if (arg == "--seconds") {
      o.seconds = std::stod(value);
    } else if (arg == "--expect-bytes") {
      o.expect_bytes = std::stol(value);
    } else if (arg == "--cookie") {
      o.cookie = value;
    } else if (arg == "--body") {
      o.body = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (o.port.empty() || o.server_pid <= 0 || o.threads == 0 || o.connections == 0) {
    std::fprintf(stderr,
                 "usage: http_driver --server HOST:PORT --server-pid PID [--path P] "
                 "[--connections C] [--threads T] [--seconds S] [--expect-bytes N] [--cookie C] "
                 "[--body JSON]\n");
    return 2;
  }
  const tcp::endpoint at(asio::ip::make_address(o.host),
                         static_cast<unsigned short>(std::stoul(o.port)));

  std::vector<Connection> connections(o.connections);
  const bench::LoadRun run = bench::RunConnections(
      o.threads, o.connections, o.seconds, o.server_pid,
      [&](size_t i, Clock::time_point until) { return Run(o, at, until, connections[i]); });
  const double elapsed = run.elapsed;
  const double cpu = run.server_cpu;
  const size_t failed = run.failed;

  std::vector<int32_t> all;
  size_t errors = 0;
  for (auto& c : connections) {
    all.insert(all.end(), c.latencies_us.begin(), c.latencies_us.end());
    errors += c.errors;
  }
  const double rps = static_cast<double>(all.size()) / elapsed;
  const double cpu_us = all.empty() ? 0 : cpu * 1e6 / static_cast<double>(all.size());
  const double p50 = bench::Percentile(all, 0.5), p99 = bench::Percentile(all, 0.99);
  std::printf(
      "%zu requests in %.1f s: %.0f req/s, latency p50 %.3f ms p99 %.3f ms, "
      "server %.2f us CPU per request, %zu bad answers, %zu connections failed\n",
      all.size(), elapsed, rps, p50, p99, cpu_us, errors, failed);
  std::printf("summary: rps=%.0f p50_ms=%.3f p99_ms=%.3f cpu_us=%.3f errors=%zu failed=%zu\n", rps,
              p50, p99, cpu_us, errors, failed);
  return errors || failed ? 1 : 0;
}
