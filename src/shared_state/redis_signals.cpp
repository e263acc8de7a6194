/*
 * Hands a signal to this instance's receiver, then publishes it as JSON for the other instances.
 * What the subscriber hears is decoded, filtered by origin and given to the same receiver. Send,
 * the subscriber's handler and the destructor meet in one shared Listener, whose lock guards the
 * receiver. A handler that outlives the RedisSignals object therefore finds an empty receiver
 * instead of freed memory.
 */
#include "shared_state/redis_signals.hpp"

#include <boost/describe/class.hpp>

#include "logger/logger.hpp"
#include "redis/client.hpp"
#include "redis/subscriber.hpp"
#include "types/guarded_by.hpp"
#include "utils/json.hpp"
#include "utils/string.hpp"

namespace shared_state {

namespace {

// The published form of a signal.
struct SignalMessage {
  std::string Origin;
  std::string Kind;  // "stop", "stop_all" or "close"
  uint64_t User = 0;
  std::string Chat;
  std::string Session;
};
BOOST_DESCRIBE_STRUCT(SignalMessage, (), (Origin, Kind, User, Chat, Session))

std::string KindName(Signal::Kind kind) {
  switch (kind) {
    case Signal::Kind::StopChat:
      return "stop";
    case Signal::Kind::StopEveryUsersChat:
      return "stop_all";
    case Signal::Kind::CloseSession:
      return "close";
  }
  // Reached only by a value outside the enumerators. KindOf knows no empty name, so the instances
  // that hear such a message drop it.
  return {};
}

// The inverse of KindName: a new kind needs its name in both, or the other instances log it as
// unknown and ignore it.
std::optional<Signal::Kind> KindOf(std::string_view name) {
  if (name == "stop") return Signal::Kind::StopChat;
  if (name == "stop_all") return Signal::Kind::StopEveryUsersChat;
  if (name == "close") return Signal::Kind::CloseSession;
  return std::nullopt;
}

}  // namespace

struct RedisSignals::Listener {
  const std::string instance = utils::RandString(20);
  std::mutex lock;  // the receiver runs under it, and no longer once `receiver` is gone
  SignalReceiver receiver GUARDED_BY(lock);

  void Local(const Signal& signal) {
    // Held during the call, so local and remote signals reach the receiver one at a time. The
    // mutex is not recursive: a receiver that sends through the same object would lock it twice.
    std::lock_guard guard(lock);
    if (receiver) receiver(signal);
  }

  void Received(std::string_view text) {
    SignalMessage message;
    if (auto decoded = wire::Decode(text, message); !decoded) {
      LOG_WARN("signal not understood: ", decoded.error());
      return;
    }
    if (message.Origin == instance) return;  // acted on when it was sent
    auto kind = KindOf(message.Kind);
    if (!kind) {
      LOG_WARN("signal of unknown kind: ", logger::Excerpt(message.Kind));
      return;
    }
    Local(Signal{*kind, message.User, std::move(message.Chat), std::move(message.Session)});
  }
};

RedisSignals::RedisSignals(redis::Client& client, boost::asio::any_io_executor executor,
                           redis::Options options, std::string prefix, SignalReceiver receiver)
    : client_(client),
      channel_(std::move(prefix) + "signals"),
      listener_(std::make_shared<Listener>()) {
  // Set before the subscriber exists, because its handler may run as soon as it is made.
  listener_->receiver = std::move(receiver);
  subscriber_ = std::make_unique<redis::Subscriber>(
      std::move(executor), std::move(options), std::vector<std::string>{channel_},
      [listener = listener_](std::string_view, std::string_view message) {
        listener->Received(message);
      });
}

RedisSignals::~RedisSignals() {
  // The subscriber goes first; taking the lock then waits for a receiver call still in progress.
  // Once the destructor returns, the receiver is not called again.
  subscriber_.reset();
  std::lock_guard guard(listener_->lock);
  listener_->receiver = nullptr;
}

bool RedisSignals::Listening() const { return subscriber_->Subscribed(); }

boost::asio::awaitable<std::expected<void, std::string>> RedisSignals::Send(Signal signal) {
  // Comes before the publish, so a Redis failure cannot hold back the local action. It runs once
  // the returned awaitable is awaited, not when Send is merely called.
  listener_->Local(signal);
  SignalMessage message{listener_->instance, KindName(signal.kind), signal.user, signal.chat,
                        signal.session};
  auto command = redis::Args("PUBLISH", channel_, wire::Encode(message));
  // The subscriber count in the reply is not read: a publish that nobody hears still succeeds.
  auto reply = co_await client_.Command(std::move(command));
  if (!reply) co_return std::unexpected(reply.error().message);
  co_return std::expected<void, std::string>{};
}

}  // namespace shared_state
