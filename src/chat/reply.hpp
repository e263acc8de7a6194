#pragma once
// The frames the chat engine writes on a socket. Failures are logged, never passed on:
// a prompt goes on when its frames cannot be delivered.
#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "types/ws_message.hpp"

class WsClient;

namespace chat {

boost::asio::awaitable<void> replyChunkMessage(WsClient& client, const types::WsMessage& message);

// A notice as three frames: start, middle with the text, end.
boost::asio::awaitable<void> replyMessage(WsClient& client, std::string_view text);

// The two notices of a prompt that went wrong: the apology, then the contact image.
boost::asio::awaitable<void> ReplyFailure(WsClient& client);

}  // namespace chat
