/*
 * Builds the set of stores and the signal channel from the configuration, either all in memory or
 * all on one Redis client. The Redis stores refer to that client, so it is made before them and
 * destroyed after them. A malformed Redis address is the one error reported here.
 */
#include "shared_state/shared_state.hpp"

#include "redis/client.hpp"
#include "shared_state/redis_signals.hpp"

namespace shared_state {

// Defaulted here rather than in the header, where `redis::Client` and `RedisSignals` are only
// declared: destroying a `unique_ptr` needs the complete type.
SharedState::SharedState() = default;
SharedState::SharedState(SharedState&&) noexcept = default;

SharedState::~SharedState() {
  // The stores before the client they use.
  signals.reset();
  registrations.reset();
  admin_login_attempts.reset();
  login_attempts.reset();
  contexts.reset();
  sessions.reset();
  redis.reset();
}

// `redis_signals` points into the object that `signals` owns. Both the client and the subscription
// must be up, since they use separate connections.
bool SharedState::Healthy() const {
  if (!redis) return true;
  return redis->Connected() && (redis_signals == nullptr || redis_signals->Listening());
}

std::expected<redis::Options, std::string> RedisOptions(const types::RedisConfig& config) {
  auto address = redis::ParseAddress(config.Addr);
  if (!address) return std::unexpected("Redis.Addr: " + address.error());
  redis::Options options;
  options.host = address->host;
  options.port = address->port;
  options.password = config.Password;
  options.db = config.DB;
  return options;
}

std::expected<SharedState, std::string> NewSharedState(const types::AppConfig& config,
                                                       boost::asio::any_io_executor executor,
                                                       SignalReceiver receiver,
                                                       LoginAttempts::Limits limits) {
  SharedState state;
  RegistrationLimits registrations;
  // The window keeps its default of one hour, which is what makes this number hourly.
  registrations.per_window = config.Accounts.RegistrationsPerHour;
  if (!config.Redis.Enabled()) {
    state.sessions = NewMemorySessionStore();
    state.contexts = NewMemoryConversationStore(static_cast<size_t>(config.Chat.ContextCacheSize));
    state.login_attempts = NewMemoryLoginAttempts(limits);
    state.admin_login_attempts = NewMemoryLoginAttempts(limits);
    state.registrations = NewMemoryRegistrationLimit(registrations);
    state.signals = NewLocalSignals(std::move(receiver));
    return state;
  }
  auto options = RedisOptions(config.Redis);
  if (!options) return std::unexpected(options.error());
  const std::string& prefix = config.Redis.Prefix;
  // The stores hold references to the client on the heap, so moving `state` out to the caller
  // leaves them valid.
  state.redis = std::make_unique<redis::Client>(executor, *options);
  state.sessions = NewRedisSessionStore(*state.redis, prefix);
  state.contexts = NewRedisConversationStore(*state.redis, prefix);
  state.login_attempts = NewRedisLoginAttempts(*state.redis, prefix, limits);
  // The longer prefix keeps the two counters apart: with a prefix of "q:", administrator attempts
  // go under "q:admin:".
  state.admin_login_attempts = NewRedisLoginAttempts(*state.redis, prefix + "admin:", limits);
  state.registrations = NewRedisRegistrationLimit(*state.redis, prefix, registrations);
  auto signals =
      std::make_unique<RedisSignals>(*state.redis, executor, *options, prefix, std::move(receiver));
  // Taken before the move below, which leaves `signals` empty.
  state.redis_signals = signals.get();
  state.signals = std::move(signals);
  return state;
}

}  // namespace shared_state
