#pragma once
// Records an answered prompt: the prompt and the answer stored as history and the chat's
// list entry created on its first answer, in one transaction; the context kept once that
// has committed. The conversation itself was counted when the prompt began.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "store/model/base.hpp"
#include "types/message.hpp"

namespace model {
struct ChatRole;
}
namespace store {
class Mysql;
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
  model::Time prompt_time;
  // As sent: the context, then the prompt as the last message. Taken for the stored context
  // once the exchange is recorded, so that a long conversation is not copied.
  std::vector<types::Message>& sent;
  // For what may have to be done after the prompt has ended, outside its turn.
  store::Mysql& lasting_db;
  // The prompt's call hold, kept for good by the recording.
  const std::string& call_token;
};

// On failure nothing of the exchange is stored, in the database or in memory, and the sent
// messages are left as they were. A commit whose answer was lost is settled by asking the
// database again once it is back; when it cannot be asked in time the exchange counts as
// failed and whatever it may have stored is removed later.
boost::asio::awaitable<std::expected<void, std::string>> RecordExchange(const Services& services,
                                                                        Exchange& exchange,
                                                                        Answer answer);

// The prompt, cut to its first 30 code points plus "..." when longer.
std::string ChatTitle(std::string_view prompt);

}  // namespace chat
