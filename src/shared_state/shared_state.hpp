#pragma once
// The state that several instances of the server must share, in the form the
// configuration asks for: in memory without a [Redis] address (one instance, as
// always), in Redis with one.
#include <boost/asio/any_io_executor.hpp>
#include <expected>
#include <memory>
#include <string>

#include "redis/options.hpp"
#include "shared_state/conversation_store.hpp"
#include "shared_state/login_attempts.hpp"
#include "shared_state/registration_limit.hpp"
#include "shared_state/session_store.hpp"
#include "shared_state/signals.hpp"
#include "types/app_config.hpp"

namespace redis {
class Client;
}

namespace shared_state {

class RedisSignals;

struct SharedState {
  SharedState();
  SharedState(SharedState&&) noexcept;
  SharedState& operator=(SharedState&&) = delete;
  ~SharedState();

  // First, so that it goes last: the stores send their commands through it.
  std::unique_ptr<redis::Client> redis;  // shared mode only
  std::unique_ptr<SessionStore> sessions;
  std::unique_ptr<chat::ConversationStore> contexts;
  std::unique_ptr<LoginAttempts> login_attempts;
  // The administrator's sign-in, counted apart from the users' logins.
  std::unique_ptr<LoginAttempts> admin_login_attempts;
  std::unique_ptr<RegistrationLimit> registrations;
  std::unique_ptr<Signals> signals;
  RedisSignals* redis_signals = nullptr;  // `signals` in shared mode

  bool Shared() const { return redis != nullptr; }
  // Shared mode: commands and signals both reach Redis now. One instance: always.
  bool Healthy() const;
};

// The client settings of the [Redis] table, with the client's own deadlines.
std::expected<redis::Options, std::string> RedisOptions(const types::RedisConfig& config);

// Redis connections are made on strands of `executor` (the server's event loop) and
// keep trying in the background: building never waits for Redis.
std::expected<SharedState, std::string> NewSharedState(const types::AppConfig& config,
                                                       boost::asio::any_io_executor executor,
                                                       SignalReceiver receiver,
                                                       LoginAttempts::Limits limits = {});

}  // namespace shared_state
