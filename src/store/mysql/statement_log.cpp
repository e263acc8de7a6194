#include "store/mysql/statement_log.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace store::detail {
namespace {

// Local time with milliseconds and the zone as +hhmm, or Z for UTC: the shared log's layout.
std::string Timestamp() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  out += fmt::format(".{:03d}", static_cast<int>(ms));
  long off = tm.tm_gmtoff;
  if (off == 0) return out + 'Z';
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return out + fmt::format("{}{:02d}{:02d}", sign, off / 3600, (off % 3600) / 60);
}

std::string_view ShortCaller(std::string_view file) {
  auto last = file.rfind('/');
  if (last == std::string_view::npos || last == 0) return file;
  auto prev = file.rfind('/', last - 1);
  return prev == std::string_view::npos ? file : file.substr(prev + 1);
}

void Write(std::string_view level, const std::source_location& caller, std::string_view text) {
  static std::mutex mutex;
  std::string line = fmt::format("{}\t{}\t{}:{}\t{}\n", Timestamp(), level,
                                 ShortCaller(caller.file_name()), caller.line(), text);
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void LogStatement(const DbConfig& config, const std::source_location& caller, std::string_view sql,
                  std::chrono::steady_clock::duration elapsed, int64_t rows,
                  const std::string* error) {
  if (config.log_level == LogLevel::Silent) return;
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  std::string tail = fmt::format("[{:.3f}ms] [rows:{}] {}", ms, rows, sql);
  if (error) {
    Write("WARN", caller, fmt::format("{}\t{}", *error, tail));
  } else if (elapsed >= config.slow_threshold) {
    Write("WARN", caller, fmt::format("SLOW SQL >= {}ms\t{}", config.slow_threshold.count(), tail));
  } else if (config.log_level == LogLevel::Info) {
    Write("INFO", caller, tail);
  }
}

void LogRefused(const DbConfig& config, const std::source_location& caller, std::string_view what,
                std::string_view error) {
  if (config.log_level == LogLevel::Silent) return;
  Write("WARN", caller, fmt::format("{}\t[0.000ms] [rows:0] {}", error, what));
}

}  // namespace store::detail
