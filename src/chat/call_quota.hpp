#pragma once
// The user's conversations left. One is taken before the upstream request, by the
// database in one conditional statement so that prompts racing on several sockets cannot
// take more than there are, and held under the prompt's token (model::CallHold) until the
// answer is recorded or the call is given back. Each end moves the hold's state once, in
// the same transaction as what it changes, so that a reply lost on the way neither keeps a
// call that should go back nor gives one back twice.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "store/mysql/mysql.hpp"

namespace chat {

// The hold's token when a call was taken, nullopt when none was left.
boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> ReserveCall(
    store::Mysql& db, uint64_t user_id);

// Within the recording transaction: the call stays taken for good.
boost::asio::awaitable<store::Result<void>> KeepCall(store::InlineTx& tx, const std::string& token);

// Whether the recording that would have kept the call was committed; an error when the
// database could not be asked within about half a minute.
boost::asio::awaitable<std::expected<bool, std::string>> CallKept(store::Mysql& db,
                                                                  const std::string& token);

// Gives the call back if it is still held. When the database cannot be reached it is
// tried again off the prompt's path, for as long as a few minutes.
boost::asio::awaitable<void> GiveBackCall(store::Mysql& db, uint64_t user_id,
                                          const std::string& token);

// Within a transaction that takes back what an unconfirmed recording may have stored:
// gives the call back whether that recording kept it or not, once.
boost::asio::awaitable<store::Result<void>> ReturnCall(store::InlineTx& tx, uint64_t user_id,
                                                       const std::string& token);

// At start: calls still held by prompts of an earlier run go back, and settled holds of
// more than a day ago are forgotten.
boost::asio::awaitable<store::Result<int64_t>> ReturnStaleCalls(store::Mysql& db);

}  // namespace chat
