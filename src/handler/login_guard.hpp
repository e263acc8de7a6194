#pragma once
// The login throttle as the sign-in handlers apply it: refused pairs, and a name under
// attack or an address group at its limit, where only addresses known for the name may
// still try it.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <string>

#include "http/context.hpp"

namespace shared_state {
class LoginAttempts;
}

namespace handler {

// Whether the client's address group signed in as the name before; asked only while the
// name is under attack. Its error is the answer's message (the cause logged by it).
using KnownAddress = std::function<boost::asio::awaitable<std::expected<bool, std::string>>()>;

// True when the attempt may have its password checked; otherwise the refusal is written.
// Without `known` the name's own standing is left to a later call that has it.
boost::asio::awaitable<bool> MayTry(http::Context& ctx, shared_state::LoginAttempts& attempts,
                                    const std::string& name, const std::string& group,
                                    const KnownAddress& known);

// Counts a failure; a counter out of reach is logged, the answer stays the same.
boost::asio::awaitable<void> CountFailure(shared_state::LoginAttempts& attempts,
                                          const std::string& name, const std::string& group);

}  // namespace handler
