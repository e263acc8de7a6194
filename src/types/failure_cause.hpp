#pragma once
// Why a prompt ended without a recorded answer, as every step of the prompt path reports
// it; the chat service maps it once to what the user is told and once to the metrics.
#include <cstddef>

namespace types {

enum class FailureCause {
  Account,          // refused by the account checks (unknown, disabled, no calls, expired)
  Database,         // a statement failed
  NoKey,            // no pool key to send the request with
  UpstreamError,    // the upstream answered an error document
  UpstreamRequest,  // the request failed: connect, TLS, no answer in time
  Stream,           // the answer's stream ended, broke off or stalled before any text
  Cancelled,        // stopped, or the socket closed, before any text
  Internal,         // an unexpected fault of the server
};
inline constexpr std::size_t kFailureCauses = 8;

}  // namespace types
