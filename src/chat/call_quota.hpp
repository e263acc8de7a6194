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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/key_pool.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"

namespace chat {

// What a prompt starts with, read and taken in one round trip.
struct PromptStart {
  std::optional<model::User> user;  // nullopt: there is no such user
  // The hold's token when a call was taken: only for an account that may chat (enabled,
  // not expired) with a call left.
  std::string call_token;
  // A pool key chosen and marked as used for a user without a key of their own; nullopt
  // when none was (ChooseKey then decides).
  std::optional<ChosenKey> key;
  // What the caller's reads along with the start brought back, in order; empty when they
  // did not run.
  std::vector<store::detail::Outcome> read_along;
};

// Adds reads of the caller's own to the start's round trip; returns the first one's place.
using ReadAlong = std::function<size_t(store::Batch&)>;

// The user's row, the call taken and the pool key chosen, in one round trip. An error
// when the database could not be reached or asked in time; a call it may have taken then
// goes back.
// The pool key is chosen from `provider`'s pool (the one the prompt's model goes to).
boost::asio::awaitable<std::expected<PromptStart, std::string>> StartPrompt(
    store::Mysql& db, uint64_t user_id, int64_t now, std::string_view provider,
    const ReadAlong& read_along = {});

// Within the recording's batch, after what it stores: the call stays taken for good, and
// the hold keeps the ids of the rows stored (read from the given user variables, 0 when
// unset) for a recording whose commit stays unknown.
void KeepCall(store::Batch& batch, const std::string& token, std::string_view prompt_id,
              std::string_view reply_id, std::string_view item_id);

// Whether the recording that would have kept the call was committed; an error when the
// database could not be asked within about ten seconds.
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
