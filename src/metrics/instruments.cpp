/*
 * Sorts durations into buckets by bounds kept in nanoseconds, with one more slot for what exceeds
 * the last. Observing adds to one slot and the sum without a lock; reading turns the separate
 * slots into running totals.
 */
#include "metrics/instruments.hpp"

#include <algorithm>
#include <cmath>

namespace metrics {

Histogram::Histogram(std::initializer_list<double> bounds)
    : bounds_(bounds), counts_(std::make_unique<std::atomic<uint64_t>[]>(bounds.size() + 1)) {
  bounds_ns_.reserve(bounds_.size());
  for (double b : bounds_) bounds_ns_.push_back(std::llround(b * 1e9));
}

void Histogram::Observe(std::chrono::nanoseconds elapsed) {
  const int64_t ns = std::max<int64_t>(elapsed.count(), 0);
  // A bucket holds what is at most its bound.
  const auto at = std::lower_bound(bounds_ns_.begin(), bounds_ns_.end(), ns) - bounds_ns_.begin();
  // With bounds 0.1 and 0.5, 100 ms goes to slot 0, 300 ms to slot 1 and 700 ms to slot 2.
  counts_[static_cast<std::size_t>(at)].fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

Histogram::Reading Histogram::Read() const {
  Reading r;
  r.bounds = bounds_;
  r.cumulative.reserve(bounds_.size());
  uint64_t running = 0;
  for (std::size_t i = 0; i < bounds_.size(); ++i) {
    running += counts_[i].load(std::memory_order_relaxed);
    r.cumulative.push_back(running);
  }
  r.count = running + counts_[bounds_.size()].load(std::memory_order_relaxed);
  r.sum = static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9;
  return r;
}

}  // namespace metrics
