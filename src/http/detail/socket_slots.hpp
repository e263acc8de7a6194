#pragma once
// The upgraded sockets open at once, counted against a cap of their own: once handed over
// they leave the connection count, and would otherwise be bounded by nothing.
#include <atomic>
#include <cstddef>
#include <memory>

namespace http::detail {

class SocketSlots {
 public:
  void SetMax(std::size_t max) { state_->max = max; }  // before serving
  std::size_t Max() const { return state_->max; }
  // A slot, held until the last copy of the handle goes (from any thread); null when the
  // cap is reached.
  std::shared_ptr<void> TryTake() const;

 private:
  struct State {
    std::atomic<std::size_t> open{0};
    std::size_t max = 1;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace http::detail
