#pragma once
// A recording whose COMMIT was sent but whose answer never came (the database died or the
// connection broke at that moment) may or may not have been stored. The prompt's call hold
// says which (chat/call_quota.hpp); when the database cannot be asked in time, what the
// recording may have stored is taken back, with the call, later.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>

namespace store {
class Mysql;
}

namespace chat {

// A recording whose commit stayed unknown. The rows it stored, if it did, are named by its
// call hold, which the same commit moved to recorded.
struct UnconfirmedRecording {
  std::string chat_id;
  uint64_t user_id = 0;
  std::string call_token;  // the prompt's call hold
};

// For an outcome that stayed unknown: removes whatever of the rows the commit may have
// stored and gives the call back, in one transaction, trying again for a few minutes off
// the prompt's path. A chat entry is kept once other history points at it. db must be one
// that outlives the prompt.
boost::asio::awaitable<void> RemoveLater(store::Mysql& db, UnconfirmedRecording recording);

}  // namespace chat
