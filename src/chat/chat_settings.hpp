#pragma once
// What a chat's list entry sets for its next prompt: the model chosen in the chat and the
// chat's own instructions. Read before each prompt, so that a change made over HTTP while
// the socket stays open reaches the very next prompt.
#include <boost/asio/awaitable.hpp>

#include "store/model/records.hpp"
#include "types/chat_session.hpp"

namespace chat {

struct Services;

// The role's context as a chat's own instructions replace it: one system message.
std::string InstructionsContext(std::string_view instructions);

// Sets session.Model to the chat's model and role's context to the chat's instructions,
// when the chat has them. A chat not yet recorded, or one that cannot be read now, leaves
// both as they were.
boost::asio::awaitable<void> ApplyChatSettings(const Services& services,
                                               types::ChatSession& session, model::ChatRole& role);

}  // namespace chat
