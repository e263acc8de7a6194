#include "chat/commit_outcome.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "chat/call_quota.hpp"
#include "logger/logger.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"

namespace chat {

namespace {

constexpr auto kRemoveInterval = std::chrono::seconds(2);
constexpr int kRemoves = 150;  // five minutes

boost::asio::awaitable<void> Pause(std::chrono::steady_clock::duration d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(boost::asio::use_awaitable);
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
          if (auto returned = co_await ReturnCall(tx, rows.user_id, rows.call_token); !returned)
            co_return std::unexpected(std::move(returned.error()));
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

boost::asio::awaitable<void> RemoveLater(store::Mysql& db, WrittenRows rows) {
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                        KeepRemoving(db, std::move(rows)), boost::asio::detached);
}

}  // namespace chat
