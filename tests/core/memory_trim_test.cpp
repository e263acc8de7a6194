// The heap is trimmed once a burst of sockets has passed and no answer streams, and not while
// nothing moves.
#include "core/memory_trim.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "metrics/metrics.hpp"

namespace {

using namespace std::chrono_literals;

TEST(MemoryTrimmer, TrimsAfterABurstHasSettledAndNoAnswerStreams) {
  const core::TrimPolicy policy{.check = 10ms, .least_interval = 0ms, .churn = 50, .quiet = 5};
  core::MemoryTrimmer trimmer(policy);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(trimmer.Trims(), 0u) << "nothing moved";

  metrics::PromptStarted();
  for (int i = 0; i < 100; ++i) metrics::HttpConnectionOpened();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(trimmer.Trims(), 0u) << "an answer is streaming";

  metrics::PromptAnswered();
  for (int waited = 0; trimmer.Trims() == 0 && waited < 200; ++waited)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(trimmer.Trims(), 1u);
  for (int i = 0; i < 100; ++i) metrics::HttpConnectionClosed();
}

}  // namespace
