// Account load: C kept-alive connections, each sending its next POST /api/user/login (the
// account NAME_<i> of connection i, its right password) or /api/user/register (a fresh name
// every time) as soon as
// the answer to the last one is in, spread over T threads with an event loop each.
// Reports accepted operations per second, the answers "服务器繁忙，请稍后再试" per second,
// the answers "登录尝试过多，请稍后再试", latency percentiles of the accepted ones, and the
// server's CPU time per accepted operation. The last line, "summary: key=value ...", is for
// scripts. Any other answer is an error.
//   account_driver --server HOST:PORT --server-pid PID --mode login|register
//                  [--user NAME] [--password P] [--prefix NAME_PREFIX]
//                  [--connections C (8)] [--threads T (2)] [--seconds S (10)]
//                  [--busy-pause-ms MS (100): the wait after a busy answer]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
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
  std::string mode;
  std::string user = "bench_user";
  std::string password = "bench-password-1";
  std::string prefix = "bench";
  unsigned connections = 8;
  unsigned threads = 2;
  double seconds = 10;
  // After a busy answer, as a person would wait before trying again.
  std::chrono::milliseconds busy_pause{100};
};

struct Connection {
  std::vector<int32_t> latencies_us;
  size_t busy = 0;
  size_t refused = 0;  // "登录尝试过多，请稍后再试": a limit per address
  size_t errors = 0;
  std::string first_error;
};

std::string Body(const std::string& name, const std::string& password) {
  return R"({"username":")" + name + R"(","password":")" + password + R"("})";
}

awaitable<void> Run(const Options& o, tcp::endpoint at, Clock::time_point until, unsigned index,
                    Connection& c) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  co_await stream.async_connect(at, use_awaitable);
  stream.socket().set_option(tcp::no_delay(true));
  const bool login = o.mode == "login";
  beast::flat_buffer buffer;
  for (uint64_t n = 0; Clock::now() < until; ++n) {
    http::request<http::string_body> req{http::verb::post,
                                         login ? "/api/user/login" : "/api/user/register", 11};
    req.set(http::field::host, o.host);
    req.set(http::field::content_type, "application/json");
    req.body() =
        login ? Body(o.user + "_" + std::to_string(index), o.password)
              : Body(o.prefix + "_" + std::to_string(index) + "_" + std::to_string(n), o.password);
    req.prepare_payload();
    const auto sent = Clock::now();
    co_await http::async_write(stream, req, use_awaitable);
    http::response<http::string_body> res;
    co_await http::async_read(stream, buffer, res, use_awaitable);
    const auto& body = res.body();
    if (res.result() == http::status::ok && body.starts_with(R"({"code":0)")) {
      c.latencies_us.push_back(static_cast<int32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count()));
    } else if (body.find("服务器繁忙") != std::string::npos) {
      ++c.busy;
      asio::steady_timer pause(stream.get_executor(), o.busy_pause);
      co_await pause.async_wait(use_awaitable);
    } else if (body.find("登录尝试过多") != std::string::npos) {
      ++c.refused;
    } else {
      if (c.errors++ == 0) c.first_error = body.substr(0, 200);
    }
    if (!res.keep_alive()) co_return;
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
    } else if (arg == "--mode") {
      o.mode = value;
    } else if (arg == "--user") {
      o.user = value;
    } else if (arg == "--password") {
      o.password = value;
    } else if (arg == "--prefix") {
      o.prefix = value;
    } else if (arg == "--connections") {
      o.connections = static_cast<unsigned>(std::stoul(value));
    } else if (arg == "--threads") {
      o.threads = static_cast<unsigned>(std::stoul(value));
    } else if (arg == "--seconds") {
      o.seconds = std::stod(value);
    } else if (arg == "--busy-pause-ms") {
      o.busy_pause = std::chrono::milliseconds(std::stol(value));
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (o.port.empty() || o.server_pid <= 0 || o.threads == 0 || o.connections == 0 ||
      (o.mode != "login" && o.mode != "register")) {
    std::fprintf(stderr,
                 "usage: account_driver --server HOST:PORT --server-pid PID --mode login|register "
                 "[--user NAME] [--password P] [--prefix P] [--connections C] [--threads T] "
                 "[--seconds S]\n");
    return 2;
  }
  const tcp::endpoint at(asio::ip::make_address(o.host),
                         static_cast<unsigned short>(std::stoul(o.port)));

  std::vector<Connection> connections(o.connections);
  const bench::LoadRun run = bench::RunConnections(
      o.threads, o.connections, o.seconds, o.server_pid,
      [&](size_t i, Clock::time_point until) { return Run(o, at, until, i, connections[i]); });
  const double elapsed = run.elapsed;
  const double cpu = run.server_cpu;
  const size_t failed = run.failed;

  std::vector<int32_t> all;
  size_t busy = 0, refused = 0, errors = 0;
  std::string first_error;
  for (auto& c : connections) {
    all.insert(all.end(), c.latencies_us.begin(), c.latencies_us.end());
    busy += c.busy;
    refused += c.refused;
    errors += c.errors;
    if (first_error.empty()) first_error = c.first_error;
  }
  const double ops = static_cast<double>(all.size()) / elapsed;
  const double busy_rate = static_cast<double>(busy) / elapsed;
  const double cpu_ms = all.empty() ? 0 : cpu * 1e3 / static_cast<double>(all.size());
  const double p50 = bench::Percentile(all, 0.5), p99 = bench::Percentile(all, 0.99);
  std::printf(
      "%s: %zu accepted in %.1f s: %.1f/s, %.1f busy answers/s, %zu refused by a limit, latency "
      "p50 %.1f ms p99 %.1f ms, server %.2f ms CPU per accepted, %zu bad answers, %zu "
      "connections failed\n",
      o.mode.c_str(), all.size(), elapsed, ops, busy_rate, refused, p50, p99, cpu_ms, errors,
      failed);
  if (!first_error.empty()) std::printf("first bad answer: %s\n", first_error.c_str());
  std::printf(
      "summary: ops=%.1f busy=%.1f p50_ms=%.1f p99_ms=%.1f cpu_ms=%.2f errors=%zu failed=%zu\n",
      ops, busy_rate, p50, p99, cpu_ms, errors, failed);
  return errors || failed ? 1 : 0;
}
