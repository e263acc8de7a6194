#include "utils/login_throttle.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;
using utils::LoginThrottle;

const LoginThrottle::Clock::time_point kStart{1000h};

std::string Nth(std::string_view prefix, int i) { return fmt::format("{}{}", prefix, i); }

TEST(LoginThrottle, LocksAfterTheLimitUntilTheWindowEnds) {
  LoginThrottle throttle({.max_failures = 3, .window = 15min, .max_keys = 100});
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(throttle.Locked("name", Nth("10.0.0.", i), kStart + 1min * i));
    throttle.Failed("name", Nth("10.0.0.", i), kStart + 1min * i);
  }
  EXPECT_TRUE(throttle.Locked("name", "10.9.9.9", kStart + 2min));
  EXPECT_TRUE(throttle.Locked("name", "10.9.9.9", kStart + 15min - 1s));
  EXPECT_FALSE(throttle.Locked("other", "10.9.9.9", kStart + 2min));
  // The window counts from its first failure.
  EXPECT_FALSE(throttle.Locked("name", "10.9.9.9", kStart + 15min));

  // An address collects failures across names; a success clears the name only.
  for (int i = 0; i < 3; ++i) throttle.Failed(Nth("n", i), "10.1.1.1", kStart + 20min);
  EXPECT_TRUE(throttle.Locked("fresh", "10.1.1.1", kStart + 21min));
  throttle.Succeeded("n0");
  EXPECT_TRUE(throttle.Locked("n0", "10.1.1.1", kStart + 21min));
  EXPECT_FALSE(throttle.Locked("n0", "10.1.1.2", kStart + 21min));

  throttle.Failed("cleared", "a", kStart + 30min);
  throttle.Failed("cleared", "b", kStart + 30min);
  throttle.Succeeded("cleared");
  throttle.Failed("cleared", "c", kStart + 30min);
  EXPECT_FALSE(throttle.Locked("cleared", "d", kStart + 30min));
}

TEST(LoginThrottle, KeepsAtMostMaxKeysDroppingTheOldest) {
  LoginThrottle throttle({.max_failures = 1, .window = 15min, .max_keys = 3});
  for (int i = 0; i < 4; ++i) throttle.Failed(Nth("name", i), Nth("addr", i), kStart + 1s * i);
  EXPECT_FALSE(throttle.Locked("name0", "fresh", kStart + 5s));
  EXPECT_FALSE(throttle.Locked("fresh", "addr0", kStart + 5s));
  for (int i = 1; i < 4; ++i)
    EXPECT_TRUE(throttle.Locked(Nth("name", i), "fresh", kStart + 5s)) << i;

  // Very long names are kept by their beginning.
  const std::string long_name(100000, 'x');
  throttle.Failed(long_name, "addr9", kStart + 6s);
  EXPECT_TRUE(throttle.Locked(long_name + "y", "fresh", kStart + 7s));
}

}  // namespace
