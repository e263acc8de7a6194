/*
 * Writes one timestamped line at a time straight to standard error, once the buffered logger has
 * written what it holds.
 */
#include "logger/stdlog.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "logger/logger.hpp"

namespace stdlog {

void Print(std::string_view text) {
  logger::Flush();  // the lines before this one go first
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = fmt::format("{} {}", std::string_view(buf, n), text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Fatal(std::string_view text) {
  Print(text);
  // Exit runs static destructors, so lines other threads buffered after the flush are still
  // written.
  std::exit(1);
}

}  // namespace stdlog
