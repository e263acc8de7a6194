#pragma once
// The three kinds of metric, updated with relaxed atomics from any thread and read by a
// scrape while they move on. A scrape may see a histogram's sum a moment apart from its
// buckets, never buckets that fail to add up to its count.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace metrics {

class Counter {
 public:
  void Add(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class Gauge {
 public:
  void Add(int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// Durations in fixed buckets, given as upper bounds in seconds, ascending.
class Histogram {
 public:
  struct Reading {
    std::vector<double> bounds;        // seconds
    std::vector<uint64_t> cumulative;  // observations <= each bound
    uint64_t count = 0;                // all of them, the +Inf bucket
    double sum = 0;                    // seconds
  };

  explicit Histogram(std::initializer_list<double> bounds);

  void Observe(std::chrono::nanoseconds elapsed);
  Reading Read() const;

 private:
  std::vector<double> bounds_;
  std::vector<int64_t> bounds_ns_;
  // One per bound, then one for what lies above the last.
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;
  std::atomic<uint64_t> sum_ns_{0};
};

}  // namespace metrics
