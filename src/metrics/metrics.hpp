#pragma once
// What the server counts for its operators. Each call is a relaxed atomic update or two,
// cheap enough for the paths of every request and every piece of an answer; nothing here
// takes a user's text or key.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "types/failure_cause.hpp"

namespace metrics {

using Clock = std::chrono::steady_clock;

// Plain HTTP connections being served; an upgraded chat socket leaves this count.
void HttpConnectionOpened();
void HttpConnectionClosed();

// Registered chat sockets.
void ChatSocketOpened();
void ChatSocketClosed();
// Sockets let go of at once, at shutdown.
void ChatSocketsForgotten(std::size_t count);
// Plain connections and chat sockets open now.
int64_t OpenSockets();

// Why a prompt ended without a recorded answer. The set is fixed: a label value each.
using Cause = types::FailureCause;
inline constexpr std::size_t kCauses = types::kFailureCauses;

// Every prompt counts as started once and then as answered or failed, once.
void PromptStarted();
void PromptAnswered();
void PromptFailed(Cause cause);
// Prompts started and not yet answered or failed.
int64_t PromptsUnderWay();

// From sending a completion request to its answer's status and headers.
void UpstreamHead(Clock::time_point sent);

// Times one answer's pieces: the first from the answer's headers (when the timer is made),
// each later one from the piece before.
class PieceTimer {
 public:
  void Piece();

 private:
  Clock::time_point last_ = Clock::now();
  bool first_ = true;
};

// One database statement, from taking a connection to its result; a missing first row is
// not a failure.
void DbStatement(Clock::duration elapsed, bool failed);
// One exchange with the database server that waits for its answer: a statement, a batch of
// them sent as one, a prepare, a transaction's start or end.
void DbRoundTrip();
uint64_t DbRoundTrips();

// A command or connection of the shared-state client that failed.
void RedisError();

}  // namespace metrics
