/*
 * Undoes a recording in the background when it is unknown whether its commit went through.
 * RemoveLater starts KeepRemoving on the caller's executor and returns; KeepRemoving waits, then
 * runs RemoveStored in a transaction, until one attempt succeeds or the attempts run out. The call
 * hold's state decides whether there are rows to delete, while the call is given back whenever the
 * hold is found.
 */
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
#include "store/model/call_hold.hpp"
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

using Task = boost::asio::awaitable<store::Result<void>>;

// Within the removal's transaction: the rows the hold names, if its recording was stored.
Task RemoveStored(store::InlineTx& tx, const UnconfirmedRecording& rec) {
  auto hold = co_await tx.First<model::CallHold>("token = ? AND user_id = ?",
                                                 {rec.call_token, rec.user_id});
  if (!hold) {
    // Without a hold there are no row ids to follow, so this counts as success and ends the
    // retries.
    if (hold.error().not_found) co_return store::Result<void>{};
    co_return std::unexpected(std::move(hold.error()));
  }
  // Only this removal moves a hold on from recorded, so what was read stays true.
  const bool stored = hold->State == model::kRecorded;
  if (stored) {
    for (uint64_t id : {hold->PromptId, hold->ReplyId}) {
      // An id of 0 names no row: with PromptId 7 and ReplyId 0 only row 7 is deleted.
      if (id == 0) continue;
      auto gone =
          co_await tx.Delete<model::HistoryMessage>("id = ? AND chat_id = ?", {id, rec.chat_id});
      if (!gone) co_return std::unexpected(std::move(gone.error()));
    }
  }
  if (auto returned = co_await ReturnCall(tx, rec.user_id, rec.call_token); !returned)
    co_return std::unexpected(std::move(returned.error()));
  // The chat entry goes after the history rows: NOT EXISTS would otherwise still see the prompt
  // and reply deleted above and keep it.
  if (stored && hold->ItemId != 0) {
    auto gone = co_await tx.Delete<model::ChatItem>(
        fmt::format("id = ? AND chat_id = ? AND NOT EXISTS (SELECT 1 FROM {} WHERE chat_id = ?)",
                    model::HistoryMessage::kTable),
        {hold->ItemId, rec.chat_id, rec.chat_id});
    if (!gone) co_return std::unexpected(std::move(gone.error()));
  }
  co_return store::Result<void>{};
}

boost::asio::awaitable<void> KeepRemoving(store::Mysql& db, UnconfirmedRecording rec) {
  std::string last_error;
  for (int attempt = 0; attempt < kRemoves; ++attempt) {
    // The wait precedes the first attempt too, so 150 attempts span at least 300 seconds, plus the
    // time the transactions take.
    co_await Pause(kRemoveInterval);
    auto removed = co_await db.InTransaction(
        [&](store::InlineTx& tx) -> Task { co_return co_await RemoveStored(tx, rec); });
    if (removed) {
      LOG_INFO("removed what an unconfirmed recording of chat ", rec.chat_id, " may have stored");
      co_return;
    }
    last_error = std::move(removed.error().message);
  }
  LOG_ERROR("an unconfirmed recording of chat ", rec.chat_id, " may be left stored: ", last_error);
}

}  // namespace

boost::asio::awaitable<void> RemoveLater(store::Mysql& db, UnconfirmedRecording recording) {
  // The recording moves into the new coroutine and so outlives the caller, while db is only
  // referenced there.
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                        KeepRemoving(db, std::move(recording)), boost::asio::detached);
}

}  // namespace chat
