#pragma once
// Relays a streamed answer to the socket as it arrives: one "start" frame when the
// answer's role is named, one "middle" frame per piece of text.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "chat/provider/providers.hpp"
#include "chat/provider/usage.hpp"
#include "store/model/base.hpp"
#include "types/message.hpp"

class WsClient;

namespace chat {

class UpstreamResponse;

struct Answer {
  model::Time reply_time{};  // when the stream was recognised
  std::string text;          // the pieces, joined in arrival order as they come
  size_t pieces = 0;         // how many there were, empty ones too
  types::Message message;    // role as the stream named it; content set on recording
  bool told = false;         // the user has been sent a notice of what went wrong
  provider::Usage usage;     // the counts the upstream reported, if it did
};

// Reads until the finish reason, the end of the body, a cancel or the [DONE] marker; the
// finish line's own text is part of the answer. A line that does not decode and an
// upstream that falls silent get the failure notices, a transfer that breaks off the
// notice that the answer was cut, an error document sent as a line its message. Never
// fails: what arrived is kept. A provider's stream is read in the terms of its kind; none
// is the chat-completions stream of the default address.
boost::asio::awaitable<Answer> RelayStream(UpstreamResponse& response, WsClient& client,
                                           std::string_view prompt,
                                           std::optional<provider::Kind> kind = std::nullopt);

// The JSON of a "data:" line: what follows the field name and one optional blank.
std::string_view DataValue(std::string_view line);

}  // namespace chat
