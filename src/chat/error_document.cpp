/*
 * Turns an upstream answer that is not a stream into an error the prompt can act on, and tells the
 * user about it. ReadErrorDocument decodes the body; from the document KeyFaultOf judges the key,
 * and AnswerErrorDocument picks the notice and says whether to send the prompt again. KeyFaultOf
 * also looks at the status, which the choice of notice does not, so the two can class the same
 * answer differently.
 */
#include "chat/error_document.hpp"

#include <fmt/format.h>

#include <exception>

#include "chat/conversation_store.hpp"
#include "chat/notices.hpp"
#include "chat/reply.hpp"
#include "chat/services.hpp"
#include "chat/upstream/response.hpp"
#include "logger/logger.hpp"
#include "utils/json.hpp"

namespace chat {

namespace {

// The three phrases are matched anywhere in the message and case-sensitively; a message worded
// otherwise falls through to the default class.
constexpr std::string_view kDeactivated = "This key is associated with a deactivated account";
constexpr std::string_view kQuota = "You exceeded your current quota";
constexpr std::string_view kContextLength = "This model's maximum context length";
constexpr long kTooManyRequests = 429;
// A cut keeps this many messages; a context no longer than that cannot be shortened.
constexpr size_t kKeptMessages = 3;

bool Succeeded(long status) { return status >= 200 && status < 300; }

// The value of the first "data:" line of a body, empty when there is none.
std::string_view FirstDataLine(std::string_view body) {
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(at, end - at);
    // For "event: error\ndata: {}\n" the second line matches and " {}" is returned, its leading
    // space included. The view points into the body, which has to outlive it.
    if (line.starts_with("data:")) {
      line.remove_prefix(5);
      return line;
    }
    at = end + 1;
  }
  return {};
}

// Failure may come back as a result or as an exception; both leave here as an error string, so the
// callers test only the result.
std::expected<void, std::string> decode(std::string_view body, types::ApiError& document) {
  try {
    return wire::Decode(body, document);
  } catch (const std::exception& e) {
    // Whatever the reader throws is a document it cannot read.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

boost::asio::awaitable<std::expected<types::ApiError, AskFailure>> ReadErrorDocument(
    UpstreamResponse& response) {
  auto body = co_await response.ReadAll();
  if (!body) {
    // A cancelled read keeps its own cause, so that it is not taken for an upstream failure.
    const auto cause = body.error().kind == ReadError::Kind::Cancelled
                           ? types::FailureCause::Cancelled
                           : types::FailureCause::UpstreamRequest;
    co_return std::unexpected(
        AskFailure{cause, "error with reading response: " + body.error().text});
  }
  const long status = response.Status();
  // The status decides only whether this is logged; a 2xx body is decoded in the same way.
  if (!Succeeded(status))
    LOG_WARN("the upstream answered status ", status, ", body: ", logger::Excerpt(*body));
  types::ApiError document;
  auto decoded = decode(*body, document);
  // An error sent the way a stream sends its lines: "data: {...}".
  if (!decoded) {
    if (auto line = FirstDataLine(*body); !line.empty()) {
      types::ApiError from_line;
      // A line that decodes but carries no message is not accepted: the error from decoding the
      // whole body then stands and is the one reported below.
      if (decode(line, from_line) && !from_line.Error.Message.empty()) {
        document = std::move(from_line);
        decoded = {};
      }
    }
  }
  if (!decoded) {
    // Not an answer and not a document: the user hears of it like any other failure.
    co_return std::unexpected(
        AskFailure{types::FailureCause::UpstreamRequest,
                   fmt::format("error with decode response: {}; status {}, body: {}",
                               decoded.error(), status, logger::Excerpt(*body))});
  }
  co_return std::move(document);
}

KeyFault KeyFaultOf(const types::ApiError& document, long status) {
  const std::string& message = document.Error.Message;
  // The phrase is tested before the status, so a 429 that speaks of a deactivated account gives
  // Deactivated, not OverLimit.
  if (message.find(kDeactivated) != std::string::npos) return KeyFault::Deactivated;
  if (status == kTooManyRequests || message.find(kQuota) != std::string::npos)
    return KeyFault::OverLimit;
  return KeyFault::None;
}

namespace {

// The status is not known here: a 429 with none of these phrases is Other, and the user reads the
// upstream's own text, while KeyFaultOf still answers OverLimit.
provider::ErrorClass ClassOfPhrases(std::string_view message) {
  if (message.find(kDeactivated) != std::string::npos) return provider::ErrorClass::Deactivated;
  if (message.find(kQuota) != std::string::npos) return provider::ErrorClass::RateLimit;
  if (message.find(kContextLength) != std::string::npos)
    return provider::ErrorClass::ContextTooLong;
  return provider::ErrorClass::Other;
}

}  // namespace

boost::asio::awaitable<ErrorOutcome> AnswerErrorDocument(const Services& services,
                                                         const UpstreamAnswer& answer,
                                                         const ErrorContext& about,
                                                         WsClient& client) {
  using provider::ErrorClass;
  // This refers into the caller's answer, which has to stay alive across the awaits below.
  const std::string& message = answer.document.Error.Message;
  const ErrorClass type = answer.kind ? answer.error_class : ClassOfPhrases(message);
  if (type == ErrorClass::Deactivated) {
    co_await replyMessage(client, notice::kKeyDeactivated);
  } else if (type == ErrorClass::RateLimit) {
    co_await replyMessage(client, notice::kQuota);
  } else if (type == ErrorClass::ContextTooLong) {
    bool cut = false;
    if (about.context_enabled) {
      auto done = co_await services.contexts.Cut(about.chat, kKeptMessages);
      if (!done) LOG_WARN("context not cut: ", done.error());
      // A failed cut and a cut that changed nothing count alike, since neither gives a shorter
      // context to retry with.
      cut = done && *done;
    }
    // This also bounds the retries: after a cut to three messages, a second overlong answer finds
    // nothing to cut, unless the context has grown again, and ends in Done.
    if (!cut) {
      co_await replyMessage(client, notice::kContextTooLong);
      co_return ErrorOutcome::Done;
    }
    co_await replyMessage(client, notice::kContextCut);
    co_return ErrorOutcome::Retry;
  } else {
    const std::string text = std::string(notice::kUpstreamPrefix) + message;
    co_await replyMessage(client, text);
  }
  co_return ErrorOutcome::Done;
}

}  // namespace chat
