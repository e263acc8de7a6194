#include "chat/ask_provider.hpp"

#include <optional>
#include <vector>

#include "chat/key_pool.hpp"
#include "chat/provider/adapter.hpp"
#include "chat/services.hpp"
#include "chat/upstream/client.hpp"
#include "chat/upstream/proxy.hpp"
#include "chat/upstream_settings.hpp"
#include "logger/logger.hpp"
#include "metrics/metrics.hpp"
#include "store/vo/records.hpp"
#include "utils/string.hpp"

namespace chat {

namespace {

using provider::ErrorClass;
using types::FailureCause;

constexpr std::string_view kEventStream = "text/event-stream";

AskFailure Failure(FailureCause cause, std::string text) { return {cause, std::move(text)}; }

bool Rests(ErrorClass type) {
  return type == ErrorClass::RateLimit || type == ErrorClass::Overload;
}

}  // namespace

boost::asio::awaitable<std::expected<UpstreamAnswer, AskFailure>> AskProvider(
    const Services& services, std::shared_ptr<Cancellation> cancel, const types::Provider& provider,
    const types::ApiRequest& request, std::optional<ChosenKey> first_key) {
  const provider::Kind kind = provider::KindOf(provider.Kind).value_or(provider::Kind::OpenAI);
  const std::string& proxy = provider.Proxy.empty() ? services.settings.proxy_url : provider.Proxy;
  // A provider's keys are its pool's: a user's own key is for the default provider only.
  const vo::User no_own_key;
  std::vector<uint64_t> given_up;
  std::optional<UpstreamAnswer> refused;  // the answer of the last key given up
  for (size_t attempt = 0; attempt < kKeysPerPrompt; ++attempt) {
    std::expected<ChosenKey, std::string> key;
    if (attempt == 0 && first_key && first_key->provider == provider.Name)
      key = std::move(*first_key);
    else
      key = co_await ChooseKey(services.db, no_own_key, given_up, provider.Name);
    if (!key) {
      if (refused) co_return std::move(*refused);
      co_return std::unexpected(Failure(FailureCause::NoKey, std::move(key.error())));
    }
    // A line break would end the header early and let the key write headers of its own.
    if (key->value.find_first_of("\r\n") != std::string::npos)
      co_return std::unexpected(
          Failure(FailureCause::UpstreamRequest, "the API key holds a line break"));
    auto outgoing = provider::BuildRequest(provider, request, key->value);
    if (!outgoing) co_return std::unexpected(Failure(FailureCause::Internal, outgoing.error()));
    outgoing->proxy = proxy;
    LOG_INFOF("Sending {} request to {}, KEY: {}, PROXY: {}, Model: {}", provider.Kind,
              provider.Name, utils::MaskKey(key->value), RedactProxy(proxy), request.Model);

    const auto sent = metrics::Clock::now();
    auto response = co_await services.upstream.Send(std::move(*outgoing), cancel);
    if (!response) {
      const auto cause =
          response.error().cancelled ? FailureCause::Cancelled : FailureCause::UpstreamRequest;
      co_return std::unexpected(Failure(cause, std::move(response.error().text)));
    }
    metrics::UpstreamHead(sent);
    const long status = (*response)->Status();
    if (status >= 200 && status < 300 &&
        (*response)->ContentType().find(kEventStream) != std::string_view::npos) {
      UpstreamAnswer answer{std::move(*response), {}, std::move(key->value)};
      answer.kind = kind;
      co_return answer;
    }

    auto body = co_await (*response)->ReadAll();
    if (!body) {
      const auto cause = body.error().kind == ReadError::Kind::Cancelled
                             ? FailureCause::Cancelled
                             : FailureCause::UpstreamRequest;
      co_return std::unexpected(
          Failure(cause, "error with reading response: " + body.error().text));
    }
    LOG_WARN(provider.Name, " answered status ", status, ", body: ", logger::Excerpt(*body));
    auto error = provider::ClassifyError(kind, status, *body);
    // Neither an answer nor a document, nor a status that says more: a failure like any other.
    if (!error.document && !Rests(error.type))
      co_return std::unexpected(Failure(FailureCause::UpstreamRequest,
                                        "error with decode response: status " +
                                            std::to_string(status) +
                                            ", body: " + std::string(logger::Excerpt(*body))));
    UpstreamAnswer answer{nullptr, {}, std::move(key->value)};
    answer.kind = kind;
    answer.error_class = error.type;
    answer.document.Error.Message =
        error.document ? std::move(error.message) : "status " + std::to_string(status);
    if (error.type == ErrorClass::Deactivated)
      co_await RemoveKey(services.db, answer.used_key, provider.Name);
    if (!Rests(error.type)) co_return answer;
    LOG_WARN(provider.Name, " key ", utils::MaskKey(answer.used_key), " refused (",
             logger::Excerpt(answer.document.Error.Message), "), trying the next one");
    given_up.push_back(key->pool_id);
    refused = std::move(answer);
  }
  co_return std::move(*refused);
}

}  // namespace chat
