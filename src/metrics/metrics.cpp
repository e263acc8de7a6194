/*
 * Hooks that update the process-wide catalogue as things happen, with a few that read it back. The
 * gauges rely on paired calls: an opening without its closing leaves the count too high for good.
 * Durations come from the steady clock, so a change of the wall time does not distort them.
 */
#include "metrics/metrics.hpp"

#include "metrics/catalogue.hpp"

namespace metrics {

void HttpConnectionOpened() { Process().http_connections.Add(1); }
void HttpConnectionClosed() { Process().http_connections.Add(-1); }

void ChatSocketOpened() { Process().chat_sockets.Add(1); }
void ChatSocketClosed() { Process().chat_sockets.Add(-1); }
void ChatSocketsForgotten(std::size_t count) {
  // Cast before negating, since negating the unsigned count would wrap: 3 becomes -3.
  Process().chat_sockets.Add(-static_cast<int64_t>(count));
}

int64_t OpenSockets() {
  return Process().http_connections.Value() + Process().chat_sockets.Value();
}

void PromptStarted() { Process().prompts_started.Add(); }
void PromptAnswered() { Process().prompts_answered.Add(); }
void PromptFailed(Cause cause) { Process().prompts_failed[static_cast<std::size_t>(cause)].Add(); }

int64_t PromptsUnderWay() {
  const auto& p = Process();
  // The ends first: a prompt that starts and ends meanwhile counts as under way, never the
  // other way round.
  uint64_t ended = p.prompts_answered.Value();
  for (const auto& failed : p.prompts_failed) ended += failed.Value();
  // With 10 started, 7 answered and 2 failed this gives 1.
  return static_cast<int64_t>(p.prompts_started.Value()) - static_cast<int64_t>(ended);
}

void UpstreamHead(Clock::time_point sent) { Process().upstream_head.Observe(Clock::now() - sent); }

void PieceTimer::Piece() {
  // One clock reading ends this interval and starts the next, so no time is lost between them.
  const auto now = Clock::now();
  auto& catalogue = Process();
  (first_ ? catalogue.upstream_first_piece : catalogue.upstream_piece).Observe(now - last_);
  first_ = false;
  last_ = now;
}

void DbStatement(Clock::duration elapsed, bool failed) {
  auto& catalogue = Process();
  catalogue.db_statement.Observe(elapsed);
  // The duration of a failed statement has been observed as well.
  if (failed) catalogue.db_errors.Add();
}

void DbRoundTrip() { Process().db_round_trips.Add(); }
uint64_t DbRoundTrips() { return Process().db_round_trips.Value(); }

void RedisError() { Process().redis_errors.Add(); }

}  // namespace metrics
