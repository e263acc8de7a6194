#pragma once
// An upstream answer that is not a stream: the service's error document.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "chat/ask_upstream.hpp"
#include "types/chat_key.hpp"
#include "types/upstream.hpp"

class WsClient;

namespace chat {

class UpstreamResponse;
struct Services;

// Reads the whole body as an error document, or its first "data:" line as one. A body
// that is neither is told to the user as a failure. A failed status is logged with the
// body's beginning.
boost::asio::awaitable<std::expected<types::ApiError, AskFailure>> ReadErrorDocument(
    UpstreamResponse& response);

enum class KeyFault {
  None,
  Deactivated,  // the key's account is gone: its rows are deleted
  OverLimit,    // quota or rate limit: the key rests for this prompt
};
KeyFault KeyFaultOf(const types::ApiError& document, long status);

enum class ErrorOutcome {
  Done,   // the user has been told; the prompt ends without error
  Retry,  // the stored context was cut; send the prompt again
};

struct ErrorContext {
  const types::ChatKey& chat;
  bool context_enabled;
};

// Tells the user what the error answer says; an overlong stored context is cut to its last
// three messages. The default address's document is read by its phrases, a provider's by
// the class its adapter gave it.
boost::asio::awaitable<ErrorOutcome> AnswerErrorDocument(const Services& services,
                                                         const UpstreamAnswer& answer,
                                                         const ErrorContext& about,
                                                         WsClient& client);

}  // namespace chat
