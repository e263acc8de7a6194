#pragma once
// The upstream's answer to one prompt. A pool key that the upstream reports dead or over
// its limit is handled and the request sent again with the next pool key, so that the
// user sees only the answer of the last key tried.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "chat/key_pool.hpp"
#include "chat/provider/providers.hpp"
#include "chat/upstream/cancellation.hpp"
#include "chat/upstream/response.hpp"
#include "types/failure_cause.hpp"
#include "types/upstream.hpp"

namespace vo {
struct User;
}

namespace chat {

struct Services;

// At most this many keys are tried for one prompt.
inline constexpr size_t kKeysPerPrompt = 3;

struct UpstreamAnswer {
  std::unique_ptr<UpstreamResponse> stream;  // set for a streamed answer
  types::ApiError document;                  // otherwise the error document
  std::string used_key;
  // The provider's kind and what its error answer means; none for the default address,
  // whose documents are read by their phrases.
  std::optional<provider::Kind> kind;
  provider::ErrorClass error_class = provider::ErrorClass::Other;
};

struct AskFailure {
  // Cancelled when the prompt's stop fired before the answer began.
  types::FailureCause cause = types::FailureCause::Internal;
  std::string text;
};

// first_key: a pool key already chosen for the first request (see StartPrompt); the user's
// own key still wins over it.
boost::asio::awaitable<std::expected<UpstreamAnswer, AskFailure>> AskUpstream(
    const Services& services, std::shared_ptr<Cancellation> cancel, const vo::User& user,
    const types::ApiRequest& request, std::optional<ChosenKey> first_key = std::nullopt);

}  // namespace chat
