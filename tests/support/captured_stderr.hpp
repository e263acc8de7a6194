#pragma once
// What went to standard error since testing::internal::CaptureStderr, the lines the logger
// still held included.
#include <gtest/gtest.h>

#include <string>

#include "logger/logger.hpp"

namespace testkit {

inline std::string CapturedStderr() {
  logger::Flush();
  return testing::internal::GetCapturedStderr();
}

}  // namespace testkit
