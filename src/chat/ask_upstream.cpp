#include "chat/ask_upstream.hpp"

#include <optional>
#include <vector>

#include "chat/ask_provider.hpp"
#include "chat/error_document.hpp"
#include "chat/key_pool.hpp"
#include "chat/services.hpp"
#include "chat/upstream_request.hpp"
#include "chat/upstream_settings.hpp"
#include "logger/logger.hpp"
#include "metrics/metrics.hpp"
#include "store/vo/records.hpp"
#include "utils/json.hpp"
#include "utils/string.hpp"

namespace chat {

namespace {
constexpr std::string_view kEventStream = "text/event-stream";
}

boost::asio::awaitable<std::expected<UpstreamAnswer, AskFailure>> AskUpstream(
    const Services& services, std::shared_ptr<Cancellation> cancel, const vo::User& user,
    const types::ApiRequest& request, std::optional<ChosenKey> first_key) {
  if (const auto* provider = provider::Route(services.settings.providers, request.Model))
    co_return co_await AskProvider(services, std::move(cancel), *provider, request,
                                   std::move(first_key));
  auto body = wire::TryEncode(request);
  if (!body)
    co_return std::unexpected(AskFailure{types::FailureCause::Internal, std::move(body.error())});

  std::vector<uint64_t> given_up;
  std::optional<UpstreamAnswer> refused;  // the document of the last key given up
  for (size_t attempt = 0; attempt < kKeysPerPrompt; ++attempt) {
    std::expected<ChosenKey, std::string> key;
    // The start chose by the model it knew; a chat switched to another provider's model
    // since asks its own pool.
    if (attempt == 0 && first_key && first_key->provider == kDefaultProvider &&
        user.ChatConfig.ApiKey.empty())
      key = std::move(*first_key);
    else
      key = co_await ChooseKey(services.db, user, given_up, kDefaultProvider);
    if (!key) {
      if (refused) co_return std::move(*refused);
      co_return std::unexpected(AskFailure{types::FailureCause::NoKey, std::move(key.error())});
    }
    // The body is handed over whole, so that a long conversation is held once, by the
    // transfer; a retry with the next key encodes it again.
    if (attempt > 0) {
      body = wire::TryEncode(request);
      if (!body)
        co_return std::unexpected(
            AskFailure{types::FailureCause::Internal, std::move(body.error())});
    }
    const auto sent = metrics::Clock::now();
    auto response =
        co_await doRequest(services, cancel, key->value, request.Model, std::move(*body));
    if (response) metrics::UpstreamHead(sent);
    if (!response) {
      const auto cause = response.error().cancelled ? types::FailureCause::Cancelled
                                                    : types::FailureCause::UpstreamRequest;
      co_return std::unexpected(AskFailure{cause, std::move(response.error().text)});
    }
    // A failed request is read as an error document whatever type it claims: some servers
    // send their error with the stream's type.
    const long status = (*response)->Status();
    if (status >= 200 && status < 300 &&
        (*response)->ContentType().find(kEventStream) != std::string_view::npos)
      co_return UpstreamAnswer{std::move(*response), {}, std::move(key->value)};

    auto document = co_await ReadErrorDocument(**response);
    if (!document) co_return std::unexpected(std::move(document.error()));
    const KeyFault fault = KeyFaultOf(*document, (*response)->Status());
    UpstreamAnswer answer{nullptr, std::move(*document), std::move(key->value)};
    if (fault == KeyFault::Deactivated)
      co_await RemoveKey(services.db, answer.used_key, kDefaultProvider);
    // A user's own key is the user's choice: it is never swapped for a pool key.
    if (fault == KeyFault::None || key->pool_id == 0) co_return std::move(answer);
    LOG_WARN("pool key ", utils::MaskKey(answer.used_key), " refused (",
             logger::Excerpt(answer.document.Error.Message), "), trying the next one");
    given_up.push_back(key->pool_id);
    refused = std::move(answer);
  }
  co_return std::move(*refused);
}

}  // namespace chat
