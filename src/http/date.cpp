/*
 * Formats Unix times as HTTP dates in GMT, with English names from fixed tables so that the locale
 * has no influence. CurrentHttpDate formats at most once per second on each thread.
 */
#include "http/detail/date.hpp"

#include <fmt/format.h>

#include <ctime>

namespace http::detail {

std::string HttpDate(long long unix_seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

const std::string& CurrentHttpDate() {
  // Per thread, so no lock is needed; the returned reference's text changes when that thread calls
  // again in another second.
  thread_local std::time_t cached_at = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    cached_at = now;
    cached = HttpDate(now);
  }
  return cached;
}

}  // namespace http::detail
