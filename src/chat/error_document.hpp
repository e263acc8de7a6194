#pragma once
// An upstream answer that is not a stream: the service's error document.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

#include "chat/chat_key.hpp"

class WsClient;

namespace chat {

class UpstreamResponse;
struct Services;

enum class ErrorOutcome {
  Done,   // the user has been told; the prompt ends without error
  Retry,  // the stored context was cut; send the prompt again
};

struct ErrorContext {
  const ChatKey& chat;
  const std::string& used_key;
  bool context_enabled;
};

// Reads the document, tells the user and applies its effects: a deactivated key's rows
// go, an overlong stored context is cut to its last three messages.
boost::asio::awaitable<std::expected<ErrorOutcome, std::string>> answerErrorDocument(
    const Services& services, UpstreamResponse& response, const ErrorContext& about,
    WsClient& client);

}  // namespace chat
