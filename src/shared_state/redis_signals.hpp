#pragma once
// Signals through the Redis channel "<prefix>signals": each is published with the id
// of the instance that sent it, which acted on it already and skips its own message.
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "redis/options.hpp"
#include "shared_state/signals.hpp"

namespace redis {
class Client;
class Subscriber;
}  // namespace redis

namespace shared_state {

class RedisSignals final : public Signals {
 public:
  // Publishes through `client`; listens on a connection of its own, made with `options`.
  RedisSignals(redis::Client& client, boost::asio::any_io_executor executor, redis::Options options,
               std::string prefix, SignalReceiver receiver);
  ~RedisSignals() override;

  boost::asio::awaitable<std::expected<void, std::string>> Send(Signal signal) override;

  // Subscribed: signals of the other instances reach this one.
  bool Listening() const;

 private:
  struct Listener;

  redis::Client& client_;
  std::string channel_;
  // Shared with the subscriber's handler, which may still run while this goes.
  std::shared_ptr<Listener> listener_;
  std::unique_ptr<redis::Subscriber> subscriber_;
};

}  // namespace shared_state
