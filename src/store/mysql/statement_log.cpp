/*
 * Formats one tab-separated line per logged statement and writes it to standard output.
 * LogStatement takes statements that were run: it feeds the metrics, then picks a level from the
 * error, the duration and the configured log level. LogRefused takes statements that were never
 * run. Both end in Write, whose mutex keeps lines from different threads apart.
 */
#include "store/mysql/statement_log.hpp"

#include "logger/logger.hpp"
#include "metrics/metrics.hpp"
#include "store/mysql/db_error.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace store::detail {
namespace {

void Write(std::string_view level, const std::source_location& caller, std::string_view text) {
  static std::mutex mutex;
  std::string line = fmt::format("{}\t{}\t{}:{}\t{}\n", logger::Timestamp(), level,
                                 logger::ShortCaller(caller.file_name()), caller.line(), text);
  // The line is complete before the lock is taken, so threads wait for each other only during the
  // write and the flush.
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void LogStatement(const DbConfig& config, const std::source_location& caller, std::string_view sql,
                  std::chrono::steady_clock::duration elapsed, int64_t rows,
                  const std::string* error) {
  // Comes before the Silent check, so the metrics cover statements that are not logged; a missing
  // record is not counted as a failure.
  metrics::DbStatement(elapsed, error != nullptr && *error != kRecordNotFound);
  if (config.log_level == LogLevel::Silent) return;
  double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  std::string tail = fmt::format("[{:.3f}ms] [rows:{}] {}", ms, rows, sql);
  // The order of the cases matters: a statement that is both failed and slow gets one line, the
  // one with its error.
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
