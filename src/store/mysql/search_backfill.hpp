#pragma once
// History rows stored before the server wrote search tokens have none, and search would
// never find them. Once per database the tokens of every such row are written, in batches;
// a settings row marks the work done, so later starts skip it.
#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "store/mysql/mysql.hpp"

namespace store {

// The marker of the settings table that says every earlier row has its tokens.
inline constexpr std::string_view kSearchBackfillMarker = "search_backfill";

// Rows given their tokens (0 when the work was done before).
boost::asio::awaitable<Result<int64_t>> BackfillSearchText(Mysql& db);

}  // namespace store
