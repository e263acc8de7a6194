#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace types {

// Row times: UTC, kept with the database's millisecond precision.
using Time = std::chrono::sys_time<std::chrono::microseconds>;

inline int64_t UnixSeconds(Time t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// The one wall clock of the server: row times, stamps and key use.
inline Time Now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

inline int64_t NowSeconds() { return UnixSeconds(Now()); }

// A zone offset east of UTC as written after a local time: "Z" for UTC, else "+hh:mm"
// (RFC 3339) or "+hhmm" without the colon.
inline std::string UtcOffset(long offset_seconds, bool colon) {
  if (offset_seconds == 0) return "Z";
  std::string out(1, offset_seconds < 0 ? '-' : '+');
  const long off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  auto two = [&out](long v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
  };
  two(off / 3600);
  if (colon) out += ':';
  two(off % 3600 / 60);
  return out;
}

}  // namespace types
