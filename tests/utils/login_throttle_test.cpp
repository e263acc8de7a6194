#include "utils/login_throttle.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "utils/window_counts.hpp"

namespace {

using namespace std::chrono_literals;
using utils::LoginStanding;
using utils::LoginThrottle;

const LoginThrottle::Clock::time_point kStart{1000h};
const LoginStanding kOpen{}, kRefused{.refused = true}, kAttacked{.name_under_attack = true};
const LoginStanding kGroupAtLimit{.group_at_limit = true};

std::string Nth(std::string_view prefix, int i) { return fmt::format("{}{}", prefix, i); }

TEST(LoginThrottle, PairsAddressesAndNamesEachHaveTheirLimit) {
  LoginThrottle throttle;  // the defaults: 5 per pair, 30 per address, 50 per name
  // Four failures of a pair leave it open; the fifth refuses that pair only.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(throttle.Standing("victim", "10.0.0.1", kStart), kOpen) << i;
    throttle.Failed("victim", "10.0.0.1", kStart);
  }
  EXPECT_EQ(throttle.Standing("victim", "10.0.0.1", kStart), kRefused);
  EXPECT_EQ(throttle.Standing("victim", "10.0.0.2", kStart), kOpen);
  EXPECT_EQ(throttle.Standing("other", "10.0.0.1", kStart), kOpen);
  // A success elsewhere leaves the guessing pair refused; its own success clears it.
  throttle.Succeeded("victim", "10.0.0.2");
  EXPECT_EQ(throttle.Standing("victim", "10.0.0.1", kStart), kRefused);
  throttle.Succeeded("victim", "10.0.0.1");
  EXPECT_EQ(throttle.Standing("victim", "10.0.0.1", kStart), kOpen);

  // Thirty failures of one address across names: it may try only names known there.
  for (int i = 0; i < 30; ++i) throttle.Failed(Nth("n", i), "10.0.0.3", kStart);
  EXPECT_EQ(throttle.Standing("fresh", "10.0.0.3", kStart), kGroupAtLimit);
  EXPECT_EQ(throttle.Standing("fresh", "10.0.0.4", kStart), kOpen);

  // More than fifty failures of one name from many addresses: under attack.
  for (int i = 0; i < 50; ++i) throttle.Failed("target", Nth("10.1.0.", i), kStart);
  EXPECT_EQ(throttle.Standing("target", "10.2.0.1", kStart), kOpen);
  throttle.Failed("target", "10.1.1.1", kStart);
  EXPECT_EQ(throttle.Standing("target", "10.2.0.1", kStart), kAttacked);

  // Each window ends 15 minutes after its first failure.
  EXPECT_EQ(throttle.Standing("target", "10.2.0.1", kStart + 15min - 1s), kAttacked);
  EXPECT_EQ(throttle.Standing("target", "10.2.0.1", kStart + 15min), kOpen);
  EXPECT_EQ(throttle.Standing("fresh", "10.0.0.3", kStart + 15min), kOpen);
}

TEST(LoginThrottle, AFloodOfFreshNamesLeavesACounterNearItsLimit) {
  LoginThrottle throttle;
  for (int i = 0; i < 4; ++i) throttle.Failed("victim", "10.0.0.1", kStart);
  for (int i = 0; i < 10000; ++i)
    throttle.Failed(Nth("flood", i), fmt::format("10.{}.{}.1", 100 + i / 250, i % 250), kStart);
  throttle.Failed("victim", "10.0.0.1", kStart + 1s);
  EXPECT_EQ(throttle.Standing("victim", "10.0.0.1", kStart + 2s), kRefused);
}

TEST(LoginThrottle, RemembersTheNewestGroupsPerName) {
  LoginThrottle throttle;
  EXPECT_FALSE(throttle.Known("admin", "10.0.0.1"));
  throttle.Remember("admin", "10.0.0.1");
  EXPECT_TRUE(throttle.Known("admin", "10.0.0.1"));
  EXPECT_FALSE(throttle.Known("other", "10.0.0.1"));
  for (int i = 0; i < 16; ++i) throttle.Remember("admin", Nth("10.9.0.", i));
  EXPECT_FALSE(throttle.Known("admin", "10.0.0.1"));
  EXPECT_TRUE(throttle.Known("admin", "10.9.0.15"));
}

TEST(WindowCounts, EvictsTheSmallestCountThenTheOldest) {
  utils::WindowCounts counts(15min, 3);
  counts.Add("a", kStart);
  counts.Add("a", kStart);
  counts.Add("b", kStart);
  counts.Add("c", kStart + 1s);
  counts.Add("d", kStart + 2s);  // b goes: count 1 and older than c
  EXPECT_EQ(counts.Size(), 3u);
  EXPECT_EQ(counts.Count("a", kStart + 3s), 2);
  EXPECT_EQ(counts.Count("b", kStart + 3s), 0);
  EXPECT_EQ(counts.Count("c", kStart + 3s), 1);
  EXPECT_EQ(counts.Add("d", kStart + 3s), 2);
  counts.Add("e", kStart + 4s);  // c goes
  EXPECT_EQ(counts.Count("c", kStart + 5s), 0);
  EXPECT_EQ(counts.Count("a", kStart + 5s), 2);
  counts.Remove("d");
  EXPECT_EQ(counts.Count("d", kStart + 5s), 1);
  counts.Remove("d");
  counts.Remove("d");
  EXPECT_EQ(counts.Count("d", kStart + 5s), 0);
  EXPECT_EQ(counts.Size(), 2u);
  counts.Add("d", kStart + 6s);
  counts.Erase("e");
  // Each window ends 15 minutes after its first count, whatever the count.
  EXPECT_EQ(counts.Count("a", kStart + 15min), 0);
  EXPECT_EQ(counts.Count("d", kStart + 15min + 5s), 1);
  EXPECT_EQ(counts.Count("d", kStart + 15min + 6s), 0);
  EXPECT_EQ(counts.Size(), 0u);
}

TEST(LoginThrottle, LongNamesShareTheirBeginning) {
  LoginThrottle throttle;
  const std::string long_name(100000, 'x');
  for (int i = 0; i < 5; ++i) throttle.Failed(long_name, "10.0.0.9", kStart);
  EXPECT_EQ(throttle.Standing(long_name + "y", "10.0.0.9", kStart), kRefused);
}

}  // namespace
