/*
 * Takes one call from a user's count before a prompt and settles it later, with a row in the holds
 * table as the record of which has happened. StartPrompt takes the call and writes the hold in one
 * transaction; from there the hold moves to recorded through KeepCall, or to returned through
 * GiveBackCall, ReturnCall or ReturnStaleCalls. Each move names the state it starts from, so
 * repeating one changes nothing. When a reply from the database is lost, the hold is looked up by
 * its token to learn what was committed.
 */
#include "chat/call_quota.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "logger/logger.hpp"
#include "store/model/call_hold.hpp"
#include "store/model/records.hpp"
#include "types/time.hpp"
#include "utils/string.hpp"

namespace chat {

namespace {

constexpr int kTokenLength = 24;
constexpr auto kRetryInterval = std::chrono::seconds(2);
constexpr int kRetries = 150;  // five minutes
constexpr auto kAskInterval = std::chrono::milliseconds(500);
// Ten seconds: a database restart, not an outage. Long enough for the server to come back,
// short enough for the user to be told soon when it does not.
constexpr int kAsks = 20;
// No prompt of any instance still runs after this long; its hold is an earlier run's.
constexpr int64_t kStaleSeconds = 6 * 3600;
// Counted from when the call was taken, not from when its hold was settled.
constexpr int64_t kForgetSeconds = 24 * 3600;
constexpr uint64_t kStaleBatch = 1000;

using Task = boost::asio::awaitable<store::Result<void>>;

boost::asio::awaitable<void> Pause(std::chrono::steady_clock::duration d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Moves the hold to returned from one of the given states; only that move credits the call.
Task Return(store::InlineTx& tx, uint64_t user_id, const std::string& token,
            std::string_view from_states) {
  // from_states becomes part of the SQL text, so it must stay a fixed list such as "(0)" or "(0,
  // 1)"; token and user are bound.
  auto moved = co_await tx.UpdateColumn<model::CallHold>(
      std::string("token = ? AND user_id = ? AND state IN ") + std::string(from_states),
      {token, user_id}, "state", int64_t{model::kReturned});
  if (!moved) co_return std::unexpected(std::move(moved.error()));
  // No row moved means the call was settled before or never taken, which counts as success. If a
  // first try commits but its reply is lost, the retry ends here and the user gets one call back,
  // not two.
  if (*moved == 0) co_return store::Result<void>{};
  auto credited = co_await tx.UpdateColumn<model::User>("id = ?", {user_id}, "calls",
                                                        store::Expr{"calls + ?", {int64_t{1}}});
  if (!credited) co_return std::unexpected(std::move(credited.error()));
  co_return store::Result<void>{};
}

boost::asio::awaitable<store::Result<void>> GiveBackOnce(store::Mysql& db, uint64_t user_id,
                                                         const std::string& token) {
  co_return co_await db.InTransaction(
      [&](store::InlineTx& tx) -> Task { co_return co_await Return(tx, user_id, token, "(0)"); });
}

// Takes the token by value because this coroutine outlives the caller that started it; db must
// live as long as the retries run.
boost::asio::awaitable<void> KeepGivingBack(store::Mysql& db, uint64_t user_id, std::string token) {
  std::string last_error;
  for (int attempt = 0; attempt < kRetries; ++attempt) {
    // Waits first, since the caller's own attempt has only just failed.
    co_await Pause(kRetryInterval);
    auto given = co_await GiveBackOnce(db, user_id, token);
    if (given) {
      LOG_INFO("gave back the call of user ", user_id, " after ", attempt + 1, " retries");
      co_return;
    }
    last_error = std::move(given.error().message);
  }
  // The hold is still in the held state, so ReturnStaleCalls can find it once it is old enough.
  LOG_ERROR("the call of user ", user_id, " stays held until the next start: ", last_error);
}

void GiveBackLater(boost::asio::any_io_executor executor, store::Mysql& db, uint64_t user_id,
                   std::string token) {
  boost::asio::co_spawn(executor, KeepGivingBack(db, user_id, std::move(token)),
                        boost::asio::detached);
}

// The hold's state, nullopt when there is no hold under the token.
boost::asio::awaitable<std::expected<std::optional<int64_t>, std::string>> AskState(
    store::Mysql& db, const std::string& token) {
  std::string last_error;
  for (int attempt = 0; attempt < kAsks; ++attempt) {
    // The first ask goes out at once, so 20 asks make 19 pauses, 9.5 seconds plus the time of the
    // queries.
    if (attempt > 0) co_await Pause(kAskInterval);
    auto hold = co_await db.First<model::CallHold>("token = ?", {token});
    if (hold) co_return hold->State;
    // No such hold is a definite answer, not a failure, so it is not asked again.
    if (hold.error().not_found) co_return std::nullopt;
    last_error = std::move(hold.error().message);
  }
  co_return std::unexpected(std::move(last_error));
}

}  // namespace

boost::asio::awaitable<std::expected<PromptStart, std::string>> StartPrompt(
    store::Mysql& db, uint64_t user_id, int64_t now, std::string_view provider,
    const ReadAlong& read_along) {
  // Made here rather than by the database, so that the hold can still be found when the batch's
  // reply is lost.
  std::string token = utils::RandString(kTokenLength);
  store::Batch batch;
  batch.Begin();
  // Locked, so that the checks made on the row are the ones the call is taken under.
  const size_t user_row = batch.Select<model::User>("id = ?", {user_id}, " FOR UPDATE");
  // The same account checks as the prompt's own: a refused account loses nothing.
  batch.Add(
      "UPDATE `quillon_users` SET `calls` = `calls` - 1 WHERE `id` = ? AND `calls` > 0 "
      "AND `status` <> 0 AND (`expired_time` <= 0 OR `expired_time` > ?)",
      {user_id, now});
  // ROW_COUNT() speaks of the statement just before, so nothing may come between the two: a hold
  // is written only if the update took a call.
  const size_t hold = batch.Add(
      "INSERT INTO `quillon_call_holds` (`token`, `user_id`, `state`, `held_at`) "
      "SELECT ?, ?, ?, ? FROM DUAL WHERE ROW_COUNT() > 0",
      {token, user_id, int64_t{model::kHeld}, now});
  const size_t commit = batch.Commit();
  // After the commit: the key row is locked for its own statement only.
  const size_t key = AddPoolKeyChoice(batch, user_id, token, now, provider);
  // Added last, so that every outcome from this place on belongs to the caller.
  const size_t along = read_along ? read_along(batch) : 0;

  auto out = co_await db.RunBatch(std::move(batch));
  // An outcome for the commit means the call's fate is settled. A failure after it costs only the
  // key or the caller's reads, and the prompt still starts.
  if (out.done.size() > commit) {
    if (out.error) LOG_WARN("failed to choose a pool key with the call: ", out.error->message);
    PromptStart start;
    auto users = store::Batch::Rows<model::User>(out.done[user_row]);
    if (!users.empty()) start.user = std::move(users.front());
    // No hold inserted means no call was taken, and the token stays empty to say so.
    if (out.done[hold].affected == 1) start.call_token = std::move(token);
    start.key = PoolKeyChosen(out, key, provider);
    if (read_along)
      for (size_t i = along; i < out.done.size(); ++i)
        start.read_along.push_back(std::move(out.done[i]));
    co_return start;
  }
  const std::string failure =
      "failed to start the prompt of user " + std::to_string(user_id) + ": " + out.error->message;
  // Refused by the server, the transaction took nothing; cut off, the hold says.
  if (!out.lost) co_return std::unexpected(failure);
  auto state = co_await AskState(db, token);
  // The second test asks whether a hold exists, not what its state is, so a held call with state 0
  // passes. The call was taken and only the reply was lost: the user's row is read again and the
  // prompt goes on without a chosen key.
  if (state && *state) {
    auto user = co_await db.FirstById<model::User>(user_id);
    if (user) co_return PromptStart{std::move(*user), std::move(token), std::nullopt, {}};
    GiveBackLater(co_await boost::asio::this_coro::executor, db, user_id, std::move(token));
    co_return std::unexpected(failure);
  }
  if (!state) {
    // Unknown either way: it goes back if it was taken, and nothing happens if it was not.
    GiveBackLater(co_await boost::asio::this_coro::executor, db, user_id, std::move(token));
  }
  co_return std::unexpected(failure);
}

// The three ids are SQL expressions put into the text as they are, not bound values. Only a held
// call is moved, so one already returned stays returned.
void KeepCall(store::Batch& batch, const std::string& token, std::string_view prompt_id,
              std::string_view reply_id, std::string_view item_id) {
  batch.Add(fmt::format("UPDATE `quillon_call_holds` SET `state` = ?, `prompt_id` = {}, "
                        "`reply_id` = {}, `item_id` = {} WHERE `token` = ? AND `state` = ?",
                        prompt_id, reply_id, item_id),
            {int64_t{model::kRecorded}, token, int64_t{model::kHeld}});
}

boost::asio::awaitable<std::expected<bool, std::string>> CallKept(store::Mysql& db,
                                                                  const std::string& token) {
  auto state = co_await AskState(db, token);
  if (!state) co_return std::unexpected(std::move(state.error()));
  // A missing hold compares unequal to any state, so it is reported as not kept.
  co_return *state == model::kRecorded;
}

boost::asio::awaitable<void> GiveBackCall(store::Mysql& db, uint64_t user_id,
                                          const std::string& token) {
  auto given = co_await GiveBackOnce(db, user_id, token);
  if (given) co_return;
  LOG_ERROR("failed to give back the call of user ", user_id, ": ", given.error().message,
            "; trying again");
  GiveBackLater(co_await boost::asio::this_coro::executor, db, user_id, token);
}

// Also accepts a recorded hold, unlike GiveBackCall, because the caller's transaction undoes that
// recording.
Task ReturnCall(store::InlineTx& tx, uint64_t user_id, const std::string& token) {
  co_return co_await Return(tx, user_id, token, "(0, 1)");
}

boost::asio::awaitable<store::Result<int64_t>> ReturnStaleCalls(store::Mysql& db) {
  const int64_t now = types::NowSeconds();
  // With now at 100000, holds taken before 78400 are picked. At most one batch is handled per
  // call; the rest wait for the next.
  auto stale = co_await db.Find<model::CallHold>(
      store::Query()
          .Where("state = ? AND held_at < ?", {int64_t{model::kHeld}, now - kStaleSeconds})
          .Limit(kStaleBatch));
  if (!stale) co_return std::unexpected(std::move(stale.error()));
  int64_t returned = 0;
  for (const auto& hold : *stale) {
    auto given = co_await GiveBackOnce(db, hold.UserId, hold.Token);
    // Stops at the first failure; the calls given back so far stay given back, each in its own
    // transaction.
    if (!given) co_return std::unexpected(std::move(given.error()));
    ++returned;
  }
  // Held rows are left out whatever their age, since deleting one would lose the call it stands
  // for.
  auto forgotten = co_await db.Delete<model::CallHold>(
      "state <> ? AND held_at < ?", {int64_t{model::kHeld}, now - kForgetSeconds});
  if (!forgotten) co_return std::unexpected(std::move(forgotten.error()));
  co_return returned;
}

}  // namespace chat
