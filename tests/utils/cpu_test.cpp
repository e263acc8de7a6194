#include "utils/cpu.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace {

// The count follows the affinity mask, not the machine.
TEST(UsableCores, FollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = -1;
  for (int i = 0; i < CPU_SETSIZE && first < 0; ++i)
    if (CPU_ISSET(i, &saved)) first = i;
  ASSERT_GE(first, 0);
  unsigned got = 0;
  // A thread of its own, so that the test process keeps its mask.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) got = utils::UsableCores();
  }).join();
  EXPECT_EQ(got, 1u);
  EXPECT_GE(utils::UsableCores(), 1u);
  EXPECT_LE(utils::UsableCores(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

}  // namespace
