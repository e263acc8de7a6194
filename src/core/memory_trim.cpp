/*
 * Runs a low-priority thread that samples the number of open sockets and calls malloc_trim once
 * enough change has added up and traffic has calmed.
 */
#include "core/memory_trim.hpp"

#include <malloc.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "metrics/metrics.hpp"
#include "utils/thread_priority.hpp"

namespace core {
namespace {
// The walk over the heap is background work.
constexpr int kTrimNice = 19;
}  // namespace

MemoryTrimmer::MemoryTrimmer(TrimPolicy policy)
    : policy_(policy), thread_([this](std::stop_token stop) { Watch(std::move(stop)); }) {}

void MemoryTrimmer::Watch(std::stop_token stop) {
  utils::LowerThisThread(kTrimNice);
  std::mutex m;
  std::condition_variable_any wake;
  int64_t last = metrics::OpenSockets();
  int64_t churn = 0;
  // Dated one interval back so that the first trim need not wait for it.
  auto trimmed = std::chrono::steady_clock::now() - policy_.least_interval;
  std::unique_lock lock(m);
  for (;;) {
    // Wakes early only to stop.
    wake.wait_for(lock, stop, policy_.check, [] { return false; });
    if (stop.stop_requested()) return;
    const int64_t now = metrics::OpenSockets();
    const int64_t moved = std::abs(now - last);
    last = now;
    churn += moved;
    const auto at = std::chrono::steady_clock::now();
    // Churn survives a skipped check. With the defaults, 1200 sockets closing within one check
    // reach the threshold but exceed `quiet`; if 10 more close by the next, churn is 1210 and the
    // trim may run.
    if (churn < policy_.churn || moved > policy_.quiet || at - trimmed < policy_.least_interval ||
        metrics::PromptsUnderWay() > 0)
      continue;
    malloc_trim(0);
    trims_.fetch_add(1, std::memory_order_relaxed);
    trimmed = at;
    churn = 0;
  }
}

}  // namespace core
