#pragma once
// What the HTTP load drivers share: their connections spread over single-thread loops
// until the run's end, the server's CPU time meanwhile, and the latency percentiles.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// utime + stime of a process, in seconds.
inline double CpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; fields >> f && i <= 15; ++i)
    if (i >= 14) ticks += std::stod(f);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Latencies in microseconds; the percentile in milliseconds.
inline double Percentile(std::vector<int32_t>& v, double p) {
  if (v.empty()) return 0;
  const size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k] / 1000.0;
}

struct LoadRun {
  double elapsed = 0;     // seconds
  double server_cpu = 0;  // seconds of the server's CPU time
  size_t failed = 0;      // connections that ended with an exception
};

// Runs connection(i, until), a coroutine per connection i, spread over `threads` loops,
// until each has returned; `until` is the run's end.
template <class Connection>
LoadRun RunConnections(unsigned threads, size_t connections, double seconds, int server_pid,
                       Connection connection) {
  using Clock = std::chrono::steady_clock;
  std::list<boost::asio::io_context> loops;
  for (unsigned i = 0; i < threads; ++i) loops.emplace_back(1);
  std::atomic<size_t> failed{0};
  const double cpu_before = CpuSeconds(server_pid);
  const auto start = Clock::now();
  const auto until =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto loop = loops.begin();
  for (size_t i = 0; i < connections; ++i) {
    boost::asio::co_spawn(*loop, connection(i, until), [&failed](std::exception_ptr e) {
      if (e) ++failed;
    });
    if (++loop == loops.end()) loop = loops.begin();
  }
  std::vector<std::thread> running;
  for (auto& l : loops) running.emplace_back([&l] { l.run(); });
  for (auto& t : running) t.join();
  return {std::chrono::duration<double>(Clock::now() - start).count(),
          CpuSeconds(server_pid) - cpu_before, failed.load()};
}

}  // namespace bench
