#include "chat/call_quota.hpp"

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
constexpr int kAsks = 60;  // half a minute: a database restart, not an outage
// No prompt of any instance still runs after this long; its hold is an earlier run's.
constexpr int64_t kStaleSeconds = 6 * 3600;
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
  auto moved = co_await tx.UpdateColumn<model::CallHold>(
      std::string("token = ? AND user_id = ? AND state IN ") + std::string(from_states),
      {token, user_id}, "state", int64_t{model::kReturned});
  if (!moved) co_return std::unexpected(std::move(moved.error()));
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

boost::asio::awaitable<void> KeepGivingBack(store::Mysql& db, uint64_t user_id, std::string token) {
  std::string last_error;
  for (int attempt = 0; attempt < kRetries; ++attempt) {
    co_await Pause(kRetryInterval);
    auto given = co_await GiveBackOnce(db, user_id, token);
    if (given) {
      LOG_INFO("gave back the call of user ", user_id, " after ", attempt + 1, " retries");
      co_return;
    }
    last_error = std::move(given.error().message);
  }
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
    if (attempt > 0) co_await Pause(kAskInterval);
    auto hold = co_await db.First<model::CallHold>("token = ?", {token});
    if (hold) co_return hold->State;
    if (hold.error().not_found) co_return std::nullopt;
    last_error = std::move(hold.error().message);
  }
  co_return std::unexpected(std::move(last_error));
}

}  // namespace

boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> ReserveCall(
    store::Mysql& db, uint64_t user_id) {
  std::string token = utils::RandString(kTokenLength);
  bool taken = false;
  auto done = co_await db.InTransaction([&](store::InlineTx& tx) -> Task {
    auto took = co_await tx.UpdateColumn<model::User>("id = ? AND calls > 0", {user_id}, "calls",
                                                      store::Expr{"calls - ?", {int64_t{1}}});
    if (!took) co_return std::unexpected(std::move(took.error()));
    if (*took == 0) co_return store::Result<void>{};
    model::CallHold hold;
    hold.Token = token;
    hold.UserId = user_id;
    hold.HeldAt = types::NowSeconds();
    if (auto made = co_await tx.Create(hold); !made)
      co_return std::unexpected(std::move(made.error()));
    taken = true;
    co_return store::Result<void>{};
  });
  if (done) {
    if (!taken) co_return std::nullopt;
    co_return std::move(token);
  }
  const std::string failure = "failed to take a call: " + done.error().message;
  // Failed before its COMMIT, the transaction took nothing; after it, the hold says.
  if (!taken) co_return std::unexpected(failure);
  auto state = co_await AskState(db, token);
  if (state && *state) co_return std::move(token);
  if (!state) {
    // Unknown either way: it goes back if it was taken, and nothing happens if it was not.
    GiveBackLater(co_await boost::asio::this_coro::executor, db, user_id, std::move(token));
  }
  co_return std::unexpected(failure);
}

Task KeepCall(store::InlineTx& tx, const std::string& token) {
  auto kept = co_await tx.UpdateColumn<model::CallHold>("token = ? AND state = ?",
                                                        {token, int64_t{model::kHeld}}, "state",
                                                        int64_t{model::kRecorded});
  if (!kept) co_return std::unexpected(std::move(kept.error()));
  if (*kept == 0) LOG_WARN("the call of a recorded answer was no longer held");
  co_return store::Result<void>{};
}

boost::asio::awaitable<std::expected<bool, std::string>> CallKept(store::Mysql& db,
                                                                  const std::string& token) {
  auto state = co_await AskState(db, token);
  if (!state) co_return std::unexpected(std::move(state.error()));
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

Task ReturnCall(store::InlineTx& tx, uint64_t user_id, const std::string& token) {
  co_return co_await Return(tx, user_id, token, "(0, 1)");
}

boost::asio::awaitable<store::Result<int64_t>> ReturnStaleCalls(store::Mysql& db) {
  const int64_t now = types::NowSeconds();
  auto stale = co_await db.Find<model::CallHold>(
      store::Query()
          .Where("state = ? AND held_at < ?", {int64_t{model::kHeld}, now - kStaleSeconds})
          .Limit(kStaleBatch));
  if (!stale) co_return std::unexpected(std::move(stale.error()));
  int64_t returned = 0;
  for (const auto& hold : *stale) {
    auto given = co_await GiveBackOnce(db, hold.UserId, hold.Token);
    if (!given) co_return std::unexpected(std::move(given.error()));
    ++returned;
  }
  auto forgotten = co_await db.Delete<model::CallHold>(
      "state <> ? AND held_at < ?", {int64_t{model::kHeld}, now - kForgetSeconds});
  if (!forgotten) co_return std::unexpected(std::move(forgotten.error()));
  co_return returned;
}

}  // namespace chat
