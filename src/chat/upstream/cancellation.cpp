/*
 * Runs the registered hooks once, on the first Cancel. Flag and hook list change under one mutex,
 * so a new hook either lands in the list Cancel takes or sees the flag and runs at once. A
 * subscription refers to its owner weakly and detaches by id.
 */
#include "chat/upstream/cancellation.hpp"

#include <algorithm>

namespace chat {

Cancellation::Subscription& Cancellation::Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    reset();
    owner_ = std::move(o.owner_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

void Cancellation::Subscription::reset() {
  // Id 0 marks an empty or moved-from subscription; real ids start at 1.
  if (id_ == 0) return;
  if (auto owner = owner_.lock()) owner->detach(id_);
  owner_.reset();
  id_ = 0;
}

void Cancellation::Cancel() {
  std::vector<std::pair<uint64_t, std::function<void()>>> hooks;
  {
    std::lock_guard guard(mutex_);
    if (fired_.exchange(true)) return;
    hooks.swap(hooks_);
  }
  // Outside the lock: a hook may take locks of its own.
  for (auto& [id, hook] : hooks) hook();
}

Cancellation::Subscription Cancellation::OnCancel(std::function<void()> hook) {
  {
    std::lock_guard guard(mutex_);
    if (!fired_.load()) {
      uint64_t id = next_id_++;
      hooks_.emplace_back(id, std::move(hook));
      return Subscription(weak_from_this(), id);
    }
  }
  hook();
  return {};
}

void Cancellation::detach(uint64_t id) {
  std::lock_guard guard(mutex_);
  std::erase_if(hooks_, [id](const auto& h) { return h.first == id; });
}

}  // namespace chat
