#include "chat/commit_outcome.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "logger/logger.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"

namespace chat {

namespace {

constexpr auto kAskInterval = std::chrono::milliseconds(500);
constexpr int kAsks = 60;  // half a minute: a database restart, not an outage
constexpr auto kRemoveInterval = std::chrono::seconds(2);
constexpr int kRemoves = 150;  // five minutes

boost::asio::awaitable<void> Pause(std::chrono::steady_clock::duration d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// One question that the commit settled either way: the first row it wrote.
boost::asio::awaitable<store::Result<int64_t>> CountWritten(store::Mysql& db,
                                                            const WrittenRows& rows) {
  if (rows.reply_id != 0)
    co_return co_await db.Count<model::HistoryMessage>("id = ? AND chat_id = ?",
                                                       {rows.reply_id, rows.chat_id});
  if (rows.prompt_id != 0)
    co_return co_await db.Count<model::HistoryMessage>("id = ? AND chat_id = ?",
                                                       {rows.prompt_id, rows.chat_id});
  co_return co_await db.Count<model::ChatItem>("id = ? AND chat_id = ?",
                                               {rows.item_id, rows.chat_id});
}

boost::asio::awaitable<void> KeepRemoving(store::Mysql& db, WrittenRows rows) {
  std::string last_error;
  for (int attempt = 0; attempt < kRemoves; ++attempt) {
    co_await Pause(kRemoveInterval);
    auto removed = co_await db.InTransaction(
        [&](store::InlineTx& tx) -> boost::asio::awaitable<store::Result<void>> {
          for (uint64_t id : {rows.prompt_id, rows.reply_id}) {
            if (id == 0) continue;
            auto gone = co_await tx.Delete<model::HistoryMessage>("id = ? AND chat_id = ?",
                                                                  {id, rows.chat_id});
            if (!gone) co_return std::unexpected(std::move(gone.error()));
          }
          if (rows.item_id != 0) {
            auto gone = co_await tx.Delete<model::ChatItem>(
                fmt::format("id = ? AND chat_id = ? AND NOT EXISTS (SELECT 1 FROM {} WHERE "
                            "chat_id = ?)",
                            model::HistoryMessage::kTable),
                {rows.item_id, rows.chat_id, rows.chat_id});
            if (!gone) co_return std::unexpected(std::move(gone.error()));
          }
          co_return store::Result<void>{};
        });
    if (removed) {
      LOG_INFO("removed what an unconfirmed recording of chat ", rows.chat_id, " may have stored");
      co_return;
    }
    last_error = std::move(removed.error().message);
  }
  LOG_ERROR("an unconfirmed recording of chat ", rows.chat_id, " may be left stored: ", last_error);
}

}  // namespace

boost::asio::awaitable<std::expected<bool, std::string>> CommitTook(store::Mysql& db,
                                                                    const WrittenRows& rows) {
  if (!rows.Any()) co_return true;  // nothing was to be stored
  std::string last_error;
  for (int attempt = 0; attempt < kAsks; ++attempt) {
    if (attempt > 0) co_await Pause(kAskInterval);
    auto found = co_await CountWritten(db, rows);
    if (found) co_return *found > 0;
    last_error = std::move(found.error().message);
  }
  co_return std::unexpected(std::move(last_error));
}

boost::asio::awaitable<void> RemoveLater(store::Mysql& db, WrittenRows rows) {
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                        KeepRemoving(db, std::move(rows)), boost::asio::detached);
}

}  // namespace chat
