#pragma once
// The answer of a provider of the "providers" row to one prompt: the request in the
// provider's kind, sent with the provider's pool keys in turn while a key is over its limit
// or the service is busy.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>

#include "chat/ask_upstream.hpp"
#include "types/providers.hpp"

namespace chat {

boost::asio::awaitable<std::expected<UpstreamAnswer, AskFailure>> AskProvider(
    const Services& services, std::shared_ptr<Cancellation> cancel, const types::Provider& provider,
    const types::ApiRequest& request, std::optional<ChosenKey> first_key = std::nullopt);

}  // namespace chat
