/*
 * Delivers a signal inside the process by calling the receiver directly, so the receiver has
 * returned by the time Send completes.
 */
#include "shared_state/signals.hpp"

namespace shared_state {

namespace {

class LocalSignals final : public Signals {
 public:
  explicit LocalSignals(SignalReceiver receiver) : receiver_(std::move(receiver)) {}

  boost::asio::awaitable<std::expected<void, std::string>> Send(Signal signal) override {
    // Without a receiver the signal is dropped and Send still succeeds.
    if (receiver_) receiver_(signal);
    co_return std::expected<void, std::string>{};
  }

 private:
  SignalReceiver receiver_;
};

}  // namespace

std::unique_ptr<Signals> NewLocalSignals(SignalReceiver receiver) {
  return std::make_unique<LocalSignals>(std::move(receiver));
}

}  // namespace shared_state
