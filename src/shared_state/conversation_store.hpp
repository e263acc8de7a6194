#pragma once
// The two homes of the conversation contexts: the bounded store in memory for one
// instance, Redis when several instances share them.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "chat/conversation_store.hpp"

namespace redis {
class Client;
}

namespace shared_state {

// At most `capacity` chats, the least recently used one making room.
std::unique_ptr<chat::ConversationStore> NewMemoryConversationStore(size_t capacity);
// Key "<prefix>context:<user id>:<chat id>", the context's JSON, gone after `idle`
// without a use.
std::unique_ptr<chat::ConversationStore> NewRedisConversationStore(
    redis::Client& client, std::string prefix, std::chrono::seconds idle = std::chrono::hours(24));

}  // namespace shared_state
