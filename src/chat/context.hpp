#pragma once
// The conversation context shown to the model before a prompt.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/model/records.hpp"
#include "types/message.hpp"

namespace store {
class Batch;
}

namespace chat {

struct Services;

// The chat's stored context; nullopt when none is kept (or the store cannot be read).
boost::asio::awaitable<std::optional<std::vector<types::Message>>> FindStoredContext(
    const Services& services, const std::string& chat_id, uint64_t user_id);

// The read of the rows a context is rebuilt from, for a batch: the four newest history rows
// of the chat that belong to this user. Returns its place.
size_t AddContextRowsRead(store::Batch& batch, const std::string& chat_id, uint64_t user_id);

// The role's context followed by the rows (as read: newest first) oldest first.
std::vector<types::Message> RebuiltContext(const model::ChatRole& role,
                                           std::vector<model::HistoryMessage> newest_first);

// The chat's stored context, else one rebuilt from the role's context and the four
// newest history rows of the chat that belong to this user. A rebuilt context is not
// stored; failures to rebuild leave parts out and are not reported.
boost::asio::awaitable<std::vector<types::Message>> FindPromptContext(const Services& services,
                                                                      const std::string& chat_id,
                                                                      uint64_t user_id,
                                                                      const model::ChatRole& role);

}  // namespace chat
