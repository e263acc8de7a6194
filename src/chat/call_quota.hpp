#pragma once
// The user's conversations left. One is taken before the upstream request, by the
// database in one conditional statement so that prompts racing on several sockets cannot
// take more than there are, and given back when the prompt ends without a recorded
// answer.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>

namespace store {
class Mysql;
}

namespace chat {

// True when a call was taken, false when none was left.
boost::asio::awaitable<std::expected<bool, std::string>> ReserveCall(store::Mysql& db,
                                                                     uint64_t user_id);

// When the database cannot be reached the call is given back later, off the prompt's
// path, for as long as a few minutes.
boost::asio::awaitable<void> GiveBackCall(store::Mysql& db, uint64_t user_id);

}  // namespace chat
