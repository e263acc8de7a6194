#pragma once
// The stop signal of one prompt. Cancel may come from any thread, any number of times;
// only the first has an effect.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "types/guarded_by.hpp"

namespace chat {

class Cancellation : public std::enable_shared_from_this<Cancellation> {
 public:
  // Detaches its hook when destroyed; the hook may still be running on another thread.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<Cancellation> owner, uint64_t id)
        : owner_(std::move(owner)), id_(id) {}
    Subscription(Subscription&& o) noexcept
        : owner_(std::move(o.owner_)), id_(std::exchange(o.id_, 0)) {}
    Subscription& operator=(Subscription&& o) noexcept;
    ~Subscription() { reset(); }
    void reset();

   private:
    std::weak_ptr<Cancellation> owner_;
    uint64_t id_ = 0;
  };

  static std::shared_ptr<Cancellation> Create() { return std::make_shared<Cancellation>(); }

  void Cancel();
  bool Cancelled() const { return fired_.load(); }
  // Runs hook on the first Cancel, or at once when that has already happened.
  [[nodiscard]] Subscription OnCancel(std::function<void()> hook);

 private:
  void detach(uint64_t id);

  std::atomic<bool> fired_{false};
  std::mutex mutex_;
  uint64_t next_id_ GUARDED_BY(mutex_) = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> hooks_ GUARDED_BY(mutex_);
};

}  // namespace chat
