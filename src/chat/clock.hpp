/*
 * Reads the wall clock, cut to microseconds; readings can step back when the system time is
 * adjusted.
 */
#pragma once
#include <chrono>
#include <cstdint>

#include "store/model/base.hpp"

namespace chat {

inline model::Time Now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

inline int64_t NowSeconds() { return model::UnixSeconds(Now()); }

}  // namespace chat
