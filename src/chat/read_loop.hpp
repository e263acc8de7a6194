#pragma once
// The reading task of one registered chat socket.
#include <memory>

#include "chat/registry.hpp"
#include "chat/services.hpp"
#include "store/model/records.hpp"
#include "types/chat_session.hpp"

class WsClient;

namespace chat {

// Handles the socket's prompts strictly one after another, in order, while the socket
// goes on being read, so that pings and a close are answered during a prompt. The
// peer's close stops the running prompt; any other end of the socket lets it finish.
// At the end the client is closed and its registration goes. Returns at once: the
// reading runs on the client's executor.
void ReadPrompts(Services services, std::shared_ptr<WsClient> client, types::ChatSession session,
                 model::ChatRole role, Registry::Socket registration);

}  // namespace chat
