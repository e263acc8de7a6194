#pragma once
// The reading task of one registered chat socket.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "chat/services.hpp"
#include "core/types/chat_session.hpp"
#include "store/model/records.hpp"

class WsClient;

namespace chat {

// Handles the socket's prompts strictly one after another until Receive fails, then
// closes the client and drops the chat's client and cancel function. Runs on the
// client's executor.
boost::asio::awaitable<void> readPrompts(Services services, std::shared_ptr<WsClient> client,
                                         types::ChatSession session, model::ChatRole role);

}  // namespace chat
