#pragma once
// The conversation context shown to the model before a prompt.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "types/message.hpp"

namespace model {
struct ChatRole;
}

namespace chat {

struct Services;

// The chat's stored context, else one rebuilt from the role's context and the four
// newest history rows of the chat that belong to this user. A rebuilt context is not
// stored; failures to rebuild leave parts out and are not reported.
boost::asio::awaitable<std::vector<types::Message>> FindPromptContext(const Services& services,
                                                                      const std::string& chat_id,
                                                                      uint64_t user_id,
                                                                      const model::ChatRole& role);

}  // namespace chat
