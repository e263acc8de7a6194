/*
 * Encodes messages as JSON and writes them to one chat socket, with ReplyFailure built on
 * replyMessage and that on replyChunkMessage, where errors stop.
 */
#include "chat/reply.hpp"

#include <string>

#include "chat/notices.hpp"
#include "chat/ws_client.hpp"
#include "logger/logger.hpp"
#include "utils/json.hpp"

namespace chat {

// The message is held by reference across the send, so it must live until the await completes.
boost::asio::awaitable<void> replyChunkMessage(WsClient& client, const types::WsMessage& message) {
  auto data = wire::TryEncode(message);
  if (!data) {
    LOG_ERRORF("Error for decoding json data: {}", data.error());
    co_return;
  }
  if (auto sent = co_await client.Send(std::move(*data)); !sent) {
    // A socket that has ended is no fault of ours.
    if (client.Closed())
      LOG_INFOF("Error for reply message: {}", sent.error());
    else
      LOG_ERRORF("Error for reply message: {}", sent.error());
  }
}

boost::asio::awaitable<void> replyMessage(WsClient& client, std::string_view text) {
  // Named, not braced temporaries: GCC 12 destroys those wrongly across a co_await.
  const types::WsMessage start{std::string(types::WsStart), ""};
  const types::WsMessage middle{std::string(types::WsMiddle), std::string(text)};
  const types::WsMessage end{std::string(types::WsEnd), ""};
  // Each frame is awaited before the next, which keeps their order; a failed one does not stop
  // those after it.
  co_await replyChunkMessage(client, start);
  co_await replyChunkMessage(client, middle);
  co_await replyChunkMessage(client, end);
}

boost::asio::awaitable<void> ReplyFailure(WsClient& client) {
  // Six frames in all: start, middle and end for each notice.
  co_await replyMessage(client, notice::kFailed);
  co_await replyMessage(client, notice::kContact);
}

}  // namespace chat
