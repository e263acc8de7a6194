/*
 * Fills the empty search_text of history rows in batches, each written in a transaction of its
 * own, and at the end stores a marker row that makes later calls return 0 at once. A run that
 * stops early leaves no marker; the next one starts again from the lowest id, but the filter
 * passes over rows already filled.
 */
#include "store/mysql/search_backfill.hpp"

#include <boost/describe/class.hpp>
#include <string>
#include <vector>

#include "logger/logger.hpp"
#include "store/model/records.hpp"
#include "text/search_tokens.hpp"

namespace store {
namespace {

constexpr uint64_t kBatch = 1000;

// What the tokens are made from.
struct Untokenized {
  uint64_t Id = 0;
  uint64_t UserId = 0;
  std::string Content;
  static constexpr std::string_view kTable = model::HistoryMessage::kTable;
};
BOOST_DESCRIBE_STRUCT(Untokenized, (), (Id, UserId, Content))

}  // namespace

boost::asio::awaitable<Result<int64_t>> BackfillSearchText(Mysql& db) {
  auto done = co_await db.Count<model::Config>("marker = ?", {std::string(kSearchBackfillMarker)});
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (*done > 0) co_return 0;
  int64_t filled = 0;
  uint64_t after = 0;
  for (;;) {
    // Along the primary key from the last row seen: each batch reads on from there.
    Query next;
    next.Where("id > ? AND search_text = ''", {after}).Order("id ASC").Limit(kBatch);
    auto rows = co_await db.Find<Untokenized>(std::move(next));
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    if (rows->empty()) break;
    // Moves on even past a row whose tokens come out empty: such a row still matches the filter,
    // and without this the loop would read it forever.
    after = rows->back().Id;
    // The body uses rows by reference from a database thread, which holds because InTransaction
    // has no deadline and is awaited here.
    auto written =
        co_await db.InTransaction([&](InlineTx& tx) -> boost::asio::awaitable<Result<void>> {
          for (const auto& row : *rows) {
            Arg tokens = search_text::IndexText(row.UserId, row.Content);
            auto set = co_await tx.UpdateColumn<model::HistoryWrite>("id = ?", {row.Id},
                                                                     "search_text", tokens);
            if (!set) co_return std::unexpected(std::move(set.error()));
          }
          co_return Result<void>{};
        });
    if (!written) co_return std::unexpected(std::move(written.error()));
    filled += static_cast<int64_t>(rows->size());
    // filled grows by at most 1000 a batch, so this logs at 100,000 (remainder 0) but not at
    // 101,000 (remainder 1000).
    if (filled % 100'000 < static_cast<int64_t>(kBatch))
      LOG_INFO("search tokens written for ", filled, " earlier history rows");
  }
  // Written only after a read found no more rows, so a failure above never marks the work as done.
  model::Config marker;
  marker.Key = std::string(kSearchBackfillMarker);
  marker.Config = "{}";
  if (auto made = co_await db.Create(marker); !made)
    co_return std::unexpected(std::move(made.error()));
  co_return filled;
}

}  // namespace store
