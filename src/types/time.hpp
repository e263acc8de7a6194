#pragma once
#include <chrono>
#include <cstdint>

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

}  // namespace types
