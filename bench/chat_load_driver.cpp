// Load on the chat socket. Opens N sockets against a running chat server (or the bare
// push server) with one login's cookie and session id, each socket on a chat of its own
// (chat ids PREFIX0..PREFIX<N-1>), then either
// - holds them idle and reports the server's resident memory, closes them all, waits
//   for the server to let go of them and reports it again (--idle, repeated --rounds
//   times), or
// - sends one prompt on every socket and reports the time from the upstream's write of
//   each piece (stamped "t=<us>;" by fake_upstream --stamped or the bare server) to its
//   frame here, frames per second, and the server's CPU time per delivered frame; and
//   where the tail comes from: the first frame's wait after the prompt, the end frame's
//   after the last piece, the pieces' p99 by place in the answer and per half second.
// With --logins FILE (a "SESSION COOKIE" line per login) socket i uses login i mod their
// number instead of --cookie and --session: the prompts of many accounts, as on a server many
// people use, rather than thousands of one account's.
// Behind a balancer, --server-pid lists every instance (PID,PID...): the CPU time is then
// their sum, and each one's own is reported too (cpu_s_<i>). The memory figures are the first's.
// The last line, "summary: key=value ...", is for scripts.
//   chat_load_driver --server HOST:PORT --server-pid PID[,PID...] [--cookie TEXT] [--session ID]
//                    [--role-id N (1)] [--chat-prefix TEXT (bench-)]
//                    [--model NAME (gpt-3.5-turbo)] [--sockets N (1000)]
//                    [--threads N (4)] [--idle SECONDS] [--rounds N (1)]
//                    [--stagger-ms MS (50)] [--expect-pieces N] [--stall-seconds S (30)]
//                    [--logins FILE]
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
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "load_run.hpp"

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
  int server_pid = 0;  // the first of server_pids
  std::vector<int> server_pids;
  std::string cookie;   // the "Cookie" header of the login
  std::string session;  // the login's session id, the socket's sessionId parameter
  struct Login {
    std::string session, cookie;
  };
  std::vector<Login> logins;  // when given, instead of cookie and session
  std::string role_id = "1";
  std::string chat_prefix = "bench-";
  std::string model = "gpt-3.5-turbo";  // the chats' model: a provider's, or the default address
  size_t sockets = 1000;
  int rounds = 1;  // idle: open, hold, close this many times
  unsigned threads = 4;
  int idle_seconds = -1;  // >= 0: hold the sockets idle, no prompts
  // Prompts go out spread evenly over this time, so that the streams' pieces arrive as
  // independent streams' would; 0 sends them all at once and the pieces come in bursts.
  int stagger_ms = 50;
  size_t expect_pieces = 0;  // > 0: count answers that came with fewer pieces
  int stall_seconds = 30;    // no frame on any socket for this long: give up and report
};

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A field of /proc/<pid>/status ("VmRSS", "VmHWM") in MiB.
double StatusMiB(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

std::atomic<size_t> frames_seen{0};  // on every socket, for the stall watch

struct Socket {
  explicit Socket(asio::any_io_executor ex) : ws(ex) {}
  websocket::stream<beast::tcp_stream> ws;
  std::vector<int64_t> latencies;
  std::vector<int64_t> arrivals;  // when each piece came
  int64_t sent_us = 0, first_us = 0, last_piece_us = 0, end_us = 0;
  int64_t last_stamp = 0;
  size_t frames = 0;
  size_t reordered = 0;  // pieces stamped before the one that came ahead of them
  bool failed = false;
  bool ended = false;
};

awaitable<void> Open(const Options& o, tcp::endpoint at, size_t index, Socket& s) {
  co_await beast::get_lowest_layer(s.ws).async_connect(at, use_awaitable);
  const std::string& cookie =
      o.logins.empty() ? o.cookie : o.logins[index % o.logins.size()].cookie;
  const std::string& session =
      o.logins.empty() ? o.session : o.logins[index % o.logins.size()].session;
  if (!cookie.empty()) {
    s.ws.set_option(websocket::stream_base::decorator(
        [&cookie](websocket::request_type& r) { r.set(http::field::cookie, cookie); }));
  }
  s.ws.binary(true);
  co_await s.ws.async_handshake(o.host,
                                "/api/chat/new?sessionId=" + session + "&chatId=" + o.chat_prefix +
                                    std::to_string(index) + "&roleId=" + o.role_id +
                                    "&model=" + o.model,
                                use_awaitable);
}

awaitable<void> Converse(Socket& s, std::chrono::microseconds delay) {
  asio::steady_timer wait(s.ws.get_executor(), delay);
  co_await wait.async_wait(use_awaitable);
  s.sent_us = NowMicros();
  co_await s.ws.async_write(asio::buffer(std::string("go")), use_awaitable);
  for (;;) {
    beast::flat_buffer buffer;
    co_await s.ws.async_read(buffer, use_awaitable);
    const int64_t now = NowMicros();
    auto frame = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    const auto& type = frame.at("type").get_ref<const std::string&>();
    if (s.frames++ == 0) s.first_us = now;
    frames_seen.fetch_add(1, std::memory_order_relaxed);
    if (type == "end") {
      s.end_us = now;
      s.ended = true;
      co_return;
    }
    if (type != "middle") continue;
    const auto& content = frame.at("content").get_ref<const std::string&>();
    if (content.rfind("t=", 0) == 0) {
      const int64_t stamp = std::stoll(content.substr(2));
      s.reordered += stamp < s.last_stamp;
      s.last_stamp = stamp;
      s.latencies.push_back(now - stamp);
      s.arrivals.push_back(now);
      s.last_piece_us = now;
    }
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

// Open descriptors of a process: how many sockets it still holds.
size_t OpenFiles(int pid) {
  std::error_code ec;
  size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

using Sockets = std::vector<std::unique_ptr<Socket>>;

// Opens the sockets in windows, so that the server's accept queue does not overflow;
// answers how many failed.
size_t OpenAll(const Options& o, asio::io_context& io, tcp::endpoint at, Sockets& sockets) {
  sockets.clear();
  for (size_t i = 0; i < o.sockets; ++i)
    sockets.push_back(std::make_unique<Socket>(asio::make_strand(io)));
  constexpr size_t kWindow = 128;
  auto start = std::chrono::steady_clock::now();
  for (size_t first = 0; first < o.sockets; first += kWindow) {
    size_t last = std::min(o.sockets, first + kWindow);
    std::latch opened(static_cast<std::ptrdiff_t>(last - first));
    for (size_t i = first; i < last; ++i) {
      Socket& s = *sockets[i];
      Spawn([&, i]() { return Open(o, at, i, s); }, opened, s);
    }
    opened.wait();
  }
  size_t failures = 0;
  for (auto& s : sockets) failures += s->failed;
  std::printf("opened %zu sockets (%zu failed) in %.1f s\n", o.sockets - failures, failures,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return failures;
}

void CloseAll(Sockets& sockets, bool keep = false) {
  std::latch closed(static_cast<std::ptrdiff_t>(sockets.size()));
  for (auto& s : sockets) {
    asio::post(s->ws.get_executor(), [&closed, &s] {
      beast::error_code ignored;
      beast::get_lowest_layer(s->ws).socket().close(ignored);
      closed.count_down();
    });
  }
  closed.wait();
  if (!keep) sockets.clear();
}

// Holds the sockets idle, then closes them and waits until the server has let go of
// them (its descriptor count back where it was, at most 30 s).
void Idle(const Options& o, asio::io_context& io, tcp::endpoint at) {
  const double rss_start = StatusMiB(o.server_pid, "VmRSS");
  const size_t files_start = OpenFiles(o.server_pid);
  std::string summary = "summary: rss_start_mib=" + std::to_string(rss_start);
  for (int round = 1; round <= o.rounds; ++round) {
    Sockets sockets;
    const size_t failures = OpenAll(o, io, at, sockets);
    std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
    const double rss = StatusMiB(o.server_pid, "VmRSS");
    std::printf(
        "round %d: %zu idle sockets, server RSS %.1f MiB (%.1f MiB at the start, "
        "%.2f KiB per socket)\n",
        round, o.sockets - failures, rss, rss_start,
        (rss - rss_start) * 1024.0 / static_cast<double>(o.sockets));
    CloseAll(sockets);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (OpenFiles(o.server_pid) > files_start + 8 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double rss_closed = StatusMiB(o.server_pid, "VmRSS");
    std::printf("round %d: all closed, server RSS %.1f MiB, %zu descriptors open\n", round,
                rss_closed, OpenFiles(o.server_pid));
    summary += " idle" + std::to_string(round) + "_mib=" + std::to_string(rss) + " closed" +
               std::to_string(round) + "_mib=" + std::to_string(rss_closed) + " failed" +
               std::to_string(round) + "=" + std::to_string(failures);
  }
  std::printf("peak RSS %.1f MiB\n%s peak_mib=%f\n", StatusMiB(o.server_pid, "VmHWM"),
              summary.c_str(), StatusMiB(o.server_pid, "VmHWM"));
}

std::vector<double> CpuSecondsOfEach(const std::vector<int>& pids) {
  std::vector<double> out;
  for (int pid : pids) out.push_back(bench::CpuSeconds(pid));
  return out;
}

// The pieces' p99 in each half second of the run, by arrival: a stall shows as one window.
std::vector<double> HalfSecondP99s(const Sockets& sockets) {
  int64_t start = INT64_MAX;
  for (const auto& s : sockets)
    if (!s->arrivals.empty()) start = std::min(start, s->arrivals.front());
  std::vector<std::vector<int64_t>> windows;
  for (const auto& s : sockets)
    for (size_t i = 0; i < s->arrivals.size(); ++i) {
      const auto w = static_cast<size_t>((s->arrivals[i] - start) / 500000);
      if (windows.size() <= w) windows.resize(w + 1);
      windows[w].push_back(s->latencies[i]);
    }
  std::vector<double> out;
  for (auto& w : windows) out.push_back(Percentile(w, 0.99));
  return out;
}

void Stream(const Options& o, asio::io_context& io, tcp::endpoint at) {
  Sockets sockets;
  OpenAll(o, io, at, sockets);
  const std::vector<double> cpu_before = CpuSecondsOfEach(o.server_pids);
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
  // A server that stops sending is reported as stalled instead of waited for.
  bool stalled = false;
  for (auto [seen, quiet] = std::pair{frames_seen.load(), 0}; !done.try_wait();) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (const size_t now = frames_seen.load(); now != seen) {
      seen = now;
      quiet = 0;
    } else if (++quiet >= o.stall_seconds) {
      stalled = true;
      CloseAll(sockets, true);
      break;
    }
  }
  done.wait();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<double> cpu_each = CpuSecondsOfEach(o.server_pids);
  double cpu = 0;
  std::string cpu_fields;
  for (size_t i = 0; i < cpu_each.size(); ++i) {
    cpu_each[i] -= cpu_before[i];
    cpu += cpu_each[i];
    cpu_fields += " cpu_s_" + std::to_string(i) + "=" + std::to_string(cpu_each[i]);
  }
  std::vector<int64_t> all;
  size_t frames = 0, failures = 0, short_answers = 0, unfinished = 0, reordered = 0;
  for (auto& s : sockets) {
    reordered += s->reordered;
    all.insert(all.end(), s->latencies.begin(), s->latencies.end());
    frames += s->frames;
    failures += s->failed;
    unfinished += !s->ended;
    short_answers += o.expect_pieces && s->latencies.size() < o.expect_pieces;
  }
  if (stalled)
    std::printf("STALLED: no frame for %d s, %zu answers unfinished (failed below)\n",
                o.stall_seconds, unfinished);
  if (short_answers)
    std::printf("%zu answers came short of %zu pieces\n", short_answers, o.expect_pieces);
  // Where the tail comes from: the prompt's start, the answer's end, or the pieces of the
  // first, middle or last tenth of each answer.
  std::vector<int64_t> first_frame, end_frame, head, middle, tail;
  for (auto& s : sockets) {
    if (s->first_us) first_frame.push_back(s->first_us - s->sent_us);
    if (s->end_us && s->last_piece_us) end_frame.push_back(s->end_us - s->last_piece_us);
    const size_t n = s->latencies.size();
    for (size_t i = 0; i < n; ++i)
      (i < n / 10 ? head : i >= n - n / 10 ? tail : middle).push_back(s->latencies[i]);
  }
  std::printf("piece p99 per half second:");
  for (double p99 : HalfSecondP99s(sockets)) std::printf(" %.1f", p99);
  std::printf("\n");
  std::printf("first frame after the prompt: p50 %.3f ms, p99 %.3f ms\n",
              Percentile(first_frame, 0.5), Percentile(first_frame, 0.99));
  std::printf("end frame after the last piece: p50 %.3f ms, p99 %.3f ms\n",
              Percentile(end_frame, 0.5), Percentile(end_frame, 0.99));
  std::printf(
      "piece p99 by place in the answer: first tenth %.3f ms, middle %.3f ms, last tenth %.3f ms\n",
      Percentile(head, 0.99), Percentile(middle, 0.99), Percentile(tail, 0.99));
  const double cpu_per_frame = frames ? cpu * 1e6 / static_cast<double>(frames) : 0;
  const double p50 = Percentile(all, 0.50), p99 = Percentile(all, 0.99);
  const double max = Percentile(all, 1.0);
  std::printf("streamed on %zu sockets (%zu failed): %zu frames in %.1f s, %.0f frames/s\n",
              o.sockets, failures, frames, seconds, static_cast<double>(frames) / seconds);
  std::printf("added latency per piece: p50 %.3f ms, p99 %.3f ms, max %.3f ms (%zu pieces)\n", p50,
              p99, max, all.size());
  std::printf(
      "server: %.2f CPU seconds (%.0f%% of one core), %.1f us per frame, peak RSS %.1f "
      "MiB\n",
      cpu, 100.0 * cpu / seconds, cpu_per_frame, StatusMiB(o.server_pid, "VmHWM"));
  std::printf(
      "summary: p50_ms=%.3f p99_ms=%.3f max_ms=%.3f first_p99_ms=%.3f cpu_us_per_frame=%.2f "
      "frames=%zu failed=%zu short=%zu unfinished=%zu reordered=%zu seconds=%.2f%s\n",
      p50, p99, max, Percentile(first_frame, 0.99), cpu_per_frame, frames, failures, short_answers,
      unfinished, reordered, seconds, cpu_fields.c_str());
  CloseAll(sockets);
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
      for (size_t at = 0; at < value.size();) {
        const size_t comma = std::min(value.find(',', at), value.size());
        o.server_pids.push_back(std::stoi(value.substr(at, comma - at)));
        at = comma + 1;
      }
      o.server_pid = o.server_pids.front();
    } else if (arg == "--cookie") {
      o.cookie = value;
    } else if (arg == "--session") {
      o.session = value;
    } else if (arg == "--logins") {
      std::ifstream in(value);
      Options::Login login;
      while (in >> login.session >> login.cookie) o.logins.push_back(login);
      if (o.logins.empty()) {
        std::fprintf(stderr, "no logins in %s\n", value.c_str());
        return 2;
      }
    } else if (arg == "--role-id") {
      o.role_id = value;
    } else if (arg == "--chat-prefix") {
      o.chat_prefix = value;
    } else if (arg == "--model") {
      o.model = value;
    } else if (arg == "--sockets") {
      o.sockets = std::stoul(value);
    } else if (arg == "--threads") {
      o.threads = static_cast<unsigned>(std::stoul(value));
    } else if (arg == "--expect-pieces") {
      o.expect_pieces = std::stoul(value);
    } else if (arg == "--stagger-ms") {
      o.stagger_ms = std::stoi(value);
    } else if (arg == "--idle") {
      o.idle_seconds = std::stoi(value);
    } else if (arg == "--stall-seconds") {
      o.stall_seconds = std::stoi(value);
    } else if (arg == "--rounds") {
      o.rounds = std::stoi(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (o.port.empty() || o.server_pid <= 0 || o.sockets == 0) {
    std::fprintf(
        stderr,
        "usage: chat_load_driver --server HOST:PORT --server-pid PID[,PID...] [--cookie TEXT] "
        "[--session ID] [--role-id N] [--chat-prefix TEXT] [--model NAME] [--sockets N] "
        "[--threads N] "
        "[--idle SECONDS] [--rounds N] [--stagger-ms MS] [--expect-pieces N] "
        "[--stall-seconds S] [--logins FILE]\n");
    return 2;
  }
  const tcp::endpoint at(asio::ip::make_address(o.host),
                         static_cast<unsigned short>(std::stoul(o.port)));

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < o.threads; ++i) threads.emplace_back([&io] { io.run(); });
  if (o.idle_seconds >= 0)
    Idle(o, io, at);
  else
    Stream(o, io, at);
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  return 0;
}
