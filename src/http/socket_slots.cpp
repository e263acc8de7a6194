#include "http/detail/socket_slots.hpp"

namespace http::detail {

std::shared_ptr<void> SocketSlots::TryTake() const {
  std::size_t open = state_->open.load();
  do {
    if (open >= state_->max) return nullptr;
  } while (!state_->open.compare_exchange_weak(open, open + 1));
  // The state goes with the handle, so a socket outliving the engine still gives it back.
  return std::shared_ptr<void>(state_.get(), [state = state_](void*) { --state->open; });
}

}  // namespace http::detail
