#pragma once
// Gives the heap's free pages back to the system once a burst of connections has passed and
// no answer is streaming: the walk over the heap stalls the allocations of the serving threads
// for a few milliseconds.
// glibc keeps what thousands of closed sockets (and the transient buffers of their
// handshakes) freed as resident memory in holes of the heap, so that the process's size
// follows its highest load rather than what it holds now.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <thread>

namespace core {

struct TrimPolicy {
  std::chrono::milliseconds check{500};
  std::chrono::milliseconds least_interval{2000};
  int64_t churn = 1000;  // sockets opened and closed since the last trim
  int64_t quiet = 50;    // ...and no more than this many within the last check
};

class MemoryTrimmer {
 public:
  explicit MemoryTrimmer(TrimPolicy policy = {});
  // Stops and joins the thread.
  ~MemoryTrimmer() = default;
  MemoryTrimmer(const MemoryTrimmer&) = delete;
  MemoryTrimmer& operator=(const MemoryTrimmer&) = delete;

  uint64_t Trims() const { return trims_.load(std::memory_order_relaxed); }

 private:
  void Watch(std::stop_token stop);

  TrimPolicy policy_;
  std::atomic<uint64_t> trims_{0};
  std::jthread thread_;  // last: started once the rest is set
};

}  // namespace core
