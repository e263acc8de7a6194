#pragma once
// A recording whose COMMIT was sent but whose answer never came (the database died or the
// connection broke at that moment) may or may not have been stored. The rows it inserted
// are known by id, so the database, once back, says which; until it has, nothing is told.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>

namespace store {
class Mysql;
}

namespace chat {

// What a recording transaction wrote before its COMMIT; ids are 0 for rows it did not write.
struct WrittenRows {
  uint64_t prompt_id = 0;
  uint64_t reply_id = 0;
  uint64_t item_id = 0;  // a chat entry it created
  std::string chat_id;
  bool Any() const { return prompt_id != 0 || reply_id != 0 || item_id != 0; }
};

// True when the rows are there (the commit took), false when they are not; an error when
// the database could not be asked within about half a minute.
boost::asio::awaitable<std::expected<bool, std::string>> CommitTook(store::Mysql& db,
                                                                    const WrittenRows& rows);

// For an outcome that stayed unknown: removes whatever of the rows the commit may have
// stored, in one transaction, trying again for a few minutes off the prompt's path. A chat
// entry is kept once other history points at it. db must be one that outlives the prompt.
boost::asio::awaitable<void> RemoveLater(store::Mysql& db, WrittenRows rows);

}  // namespace chat
