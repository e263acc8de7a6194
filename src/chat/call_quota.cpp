/*
 * Takes one call from a user's balance and gives it back, each as a relative update of the calls
 * column. ReserveCall keeps a refusal, false, apart from a database error. GiveBackCall tries once
 * while its caller waits, then hands a failure to a detached coroutine that retries until it
 * succeeds or runs out of attempts. A pending return lives only in memory and ends with the
 * process.
 */
#include "chat/call_quota.hpp"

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

constexpr auto kRetryInterval = std::chrono::seconds(2);
constexpr int kRetries = 150;  // five minutes

boost::asio::awaitable<store::Result<int64_t>> AddOne(store::Mysql& db, uint64_t user_id) {
  co_return co_await db.UpdateColumn<model::User>("id = ?", {user_id}, "calls",
                                                  store::Expr{"calls + ?", {int64_t{1}}});
}

boost::asio::awaitable<void> KeepGivingBack(store::Mysql& db, uint64_t user_id) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  std::string last_error;
  for (int attempt = 0; attempt < kRetries; ++attempt) {
    // Waiting comes first because GiveBackCall has just failed.
    timer.expires_after(kRetryInterval);
    co_await timer.async_wait(boost::asio::use_awaitable);
    auto given = co_await AddOne(db, user_id);
    if (given) {
      LOG_INFO("gave back the call of user ", user_id, " after ", attempt + 1, " retries");
      co_return;
    }
    last_error = std::move(given.error().message);
  }
  LOG_ERROR("the call of user ", user_id, " is lost: ", last_error);
}

}  // namespace

boost::asio::awaitable<std::expected<bool, std::string>> ReserveCall(store::Mysql& db,
                                                                     uint64_t user_id) {
  // Test and decrement share one statement, so concurrent prompts cannot both take the last call:
  // with calls at 1, one update changes a row and the other matches none, giving false.
  auto taken = co_await db.UpdateColumn<model::User>("id = ? AND calls > 0", {user_id}, "calls",
                                                     store::Expr{"calls - ?", {int64_t{1}}});
  if (!taken) co_return std::unexpected("failed to take a call: " + taken.error().message);
  co_return *taken > 0;
}

boost::asio::awaitable<void> GiveBackCall(store::Mysql& db, uint64_t user_id) {
  auto given = co_await AddOne(db, user_id);
  if (given) co_return;
  LOG_ERROR("failed to give back the call of user ", user_id, ": ", given.error().message,
            "; trying again");
  // The caller does not wait for the retries; db is passed by reference and must outlive them.
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, KeepGivingBack(db, user_id),
                        boost::asio::detached);
}

}  // namespace chat
