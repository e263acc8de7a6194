// Load on the chat socket. Opens N sockets against a running chat server (with
// GET /api/user/login?id=N as chat_bench_server answers it), then either holds them idle
// and reports the server's memory, or sends one prompt on every socket at once and
// reports the time from the upstream's write of each piece (stamped "t=<us>;" by
// fake_upstream --stamped) to its frame here, frames per second, and the server's CPU
// seconds and peak resident memory.
//   chat_load_driver --server HOST:PORT --server-pid PID [--sockets N] [--threads N]
//                    [--idle SECONDS] [--users N] [--stagger-ms MS (50)]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

struct Options {
  std::string host = "127.0.0.1";
  std::string port;
  int server_pid = 0;
  size_t sockets = 1000;
  size_t users = 0;  // 0: one per socket
  unsigned threads = 4;
  int idle_seconds = -1;  // >= 0: hold the sockets idle, no prompts
  // Prompts go out spread evenly over this time, so that the streams' pieces arrive as
  // independent streams' would; 0 sends them all at once and the pieces come in bursts.
  int stagger_ms = 50;
  size_t expect_pieces = 0;  // > 0: count answers that came with fewer pieces
};

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// utime + stime of a process, in seconds.
double CpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stod(f);
    if (i == 15) {
      stime = std::stod(f);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of /proc/<pid>/status ("VmRSS", "VmHWM") in MiB.
double StatusMiB(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

struct Socket {
  explicit Socket(asio::any_io_executor ex) : ws(ex) {}
  websocket::stream<beast::tcp_stream> ws;
  std::vector<int64_t> latencies;
  size_t frames = 0;
  bool failed = false;
};

awaitable<void> Open(const Options& o, tcp::endpoint at, size_t index, Socket& s) {
  const size_t user = 1 + (o.users ? index % o.users : index);
  beast::tcp_stream http_stream(co_await asio::this_coro::executor);
  co_await http_stream.async_connect(at, use_awaitable);
  http::request<http::empty_body> req{http::verb::get, "/api/user/login?id=" + std::to_string(user),
                                      11};
  req.set(http::field::host, o.host);
  co_await http::async_write(http_stream, req, use_awaitable);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  co_await http::async_read(http_stream, buffer, res, use_awaitable);
  std::string cookie(res[http::field::set_cookie]);
  cookie = cookie.substr(0, cookie.find(';'));
  const std::string session = nlohmann::json::parse(res.body()).at("data").get<std::string>();

  co_await beast::get_lowest_layer(s.ws).async_connect(at, use_awaitable);
  s.ws.set_option(websocket::stream_base::decorator(
      [cookie](websocket::request_type& r) { r.set(http::field::cookie, cookie); }));
  s.ws.binary(true);
  co_await s.ws.async_handshake(o.host,
                                "/api/chat/new?sessionId=" + session + "&chatId=bench-" +
                                    std::to_string(index) + "&roleId=1&model=gpt-3.5-turbo",
                                use_awaitable);
}

awaitable<void> Converse(Socket& s, std::chrono::microseconds delay) {
  asio::steady_timer wait(s.ws.get_executor(), delay);
  co_await wait.async_wait(use_awaitable);
  co_await s.ws.async_write(asio::buffer(std::string("go")), use_awaitable);
  for (;;) {
    beast::flat_buffer buffer;
    co_await s.ws.async_read(buffer, use_awaitable);
    const int64_t now = NowMicros();
    auto frame = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    const auto& type = frame.at("type").get_ref<const std::string&>();
    ++s.frames;
    if (type == "end") co_return;
    if (type != "middle") continue;
    const auto& content = frame.at("content").get_ref<const std::string&>();
    if (content.rfind("t=", 0) == 0) s.latencies.push_back(now - std::stoll(content.substr(2)));
  }
}

// On the socket's own strand, so that its operations resume where they run.
template <class F>
void Spawn(F make, std::latch& done, Socket& s) {
  asio::co_spawn(s.ws.get_executor(), make(), [&done, &s](std::exception_ptr e) {
    if (e) s.failed = true;
    done.count_down();
  });
}

double Percentile(std::vector<int64_t>& v, double p) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return static_cast<double>(v[k]) / 1000.0;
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
    } else if (arg == "--sockets") {
      o.sockets = std::stoul(value);
    } else if (arg == "--users") {
      o.users = std::stoul(value);
    } else if (arg == "--threads") {
      o.threads = static_cast<unsigned>(std::stoul(value));
    } else if (arg == "--expect-pieces") {
      o.expect_pieces = std::stoul(value);
    } else if (arg == "--stagger-ms") {
      o.stagger_ms = std::stoi(value);
    } else if (arg == "--idle") {
      o.idle_seconds = std::stoi(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (o.port.empty() || o.server_pid <= 0) {
    std::fprintf(stderr,
                 "usage: chat_load_driver --server HOST:PORT --server-pid PID [--sockets N] "
                 "[--threads N] [--idle SECONDS] [--users N] [--stagger-ms MS]\n");
    return 2;
  }
  const tcp::endpoint at(asio::ip::make_address(o.host),
                         static_cast<unsigned short>(std::stoul(o.port)));

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < o.threads; ++i) threads.emplace_back([&io] { io.run(); });

  const double rss_before = StatusMiB(o.server_pid, "VmRSS");
  std::vector<std::unique_ptr<Socket>> sockets;
  for (size_t i = 0; i < o.sockets; ++i)
    sockets.push_back(std::make_unique<Socket>(asio::make_strand(io)));
  // A window of openers keeps the server's accept queue from overflowing.
  constexpr size_t kWindow = 128;
  auto open_start = std::chrono::steady_clock::now();
  for (size_t first = 0; first < o.sockets; first += kWindow) {
    size_t last = std::min(o.sockets, first + kWindow);
    std::latch opened(static_cast<std::ptrdiff_t>(last - first));
    for (size_t i = first; i < last; ++i) {
      Socket& s = *sockets[i];
      Spawn([&, i]() { return Open(o, at, i, s); }, opened, s);
    }
    opened.wait();
  }
  size_t open_failures = 0;
  for (auto& s : sockets) open_failures += s->failed;
  std::printf("opened %zu sockets (%zu failed) in %.1f s\n", o.sockets - open_failures,
              open_failures,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - open_start).count());

  if (o.idle_seconds >= 0) {
    std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
    const double rss = StatusMiB(o.server_pid, "VmRSS");
    std::printf(
        "idle: server RSS %.1f MiB (%.1f MiB before opening, %.2f KiB per socket), "
        "peak %.1f MiB\n",
        rss, rss_before, (rss - rss_before) * 1024.0 / static_cast<double>(o.sockets),
        StatusMiB(o.server_pid, "VmHWM"));
  } else {
    const double cpu_before = CpuSeconds(o.server_pid);
    auto start = std::chrono::steady_clock::now();
    std::latch done(static_cast<std::ptrdiff_t>(o.sockets));
    for (size_t i = 0; i < sockets.size(); ++i) {
      Socket& ref = *sockets[i];
      if (ref.failed) {
        done.count_down();
        continue;
      }
      const std::chrono::microseconds delay(static_cast<int64_t>(i) * o.stagger_ms * 1000 /
                                            static_cast<int64_t>(o.sockets));
      Spawn([&ref, delay]() { return Converse(ref, delay); }, done, ref);
    }
    done.wait();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds(o.server_pid) - cpu_before;
    std::vector<int64_t> all;
    size_t frames = 0, failures = 0, short_answers = 0;
    for (auto& s : sockets) {
      all.insert(all.end(), s->latencies.begin(), s->latencies.end());
      frames += s->frames;
      failures += s->failed;
      short_answers += o.expect_pieces && s->latencies.size() < o.expect_pieces;
    }
    if (short_answers)
      std::printf("%zu answers came short of %zu pieces\n", short_answers, o.expect_pieces);
    std::printf("streamed on %zu sockets (%zu failed): %zu frames in %.1f s, %.0f frames/s\n",
                o.sockets, failures, frames, seconds, static_cast<double>(frames) / seconds);
    std::printf("added latency per piece: p50 %.3f ms, p99 %.3f ms, max %.3f ms (%zu pieces)\n",
                Percentile(all, 0.50), Percentile(all, 0.99), Percentile(all, 1.0), all.size());
    std::printf("server: %.2f CPU seconds (%.0f%% of one core), peak RSS %.1f MiB\n", cpu,
                100.0 * cpu / seconds, StatusMiB(o.server_pid, "VmHWM"));
  }
  for (auto& s : sockets) {
    beast::error_code ignored;
    beast::get_lowest_layer(s->ws).socket().close(ignored);
  }
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  return 0;
}
