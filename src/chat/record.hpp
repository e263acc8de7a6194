#pragma once
// Records an answered prompt: one conversation counted, the context kept, the prompt and
// the answer stored as history, the chat's list entry created on its first answer.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/message.hpp"
#include "store/model/base.hpp"

namespace model {
struct ChatRole;
}
namespace types {
struct ChatSession;
}
namespace vo {
struct User;
}

namespace chat {

struct Answer;
struct Services;

struct Exchange {
  const types::ChatSession& session;
  const model::ChatRole& role;
  const vo::User& user;
  const std::string& prompt;
  model::Time prompt_time;
  const std::vector<types::Message>& context;  // as sent, without the prompt
};

// Fails only when the conversation cannot be counted; then nothing else is written.
boost::asio::awaitable<std::expected<void, std::string>> recordExchange(const Services& services,
                                                                        const Exchange& exchange,
                                                                        const Answer& answer);

// The prompt, cut to its first 30 code points plus "..." when longer.
std::string chatTitle(std::string_view prompt);

}  // namespace chat
