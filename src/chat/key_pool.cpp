#include "chat/key_pool.hpp"

#include "chat/clock.hpp"
#include "logger/logger.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"

namespace chat {

boost::asio::awaitable<std::expected<std::string, std::string>> takePoolKey(store::Mysql& db) {
  const uint64_t pool_owner = 0;
  auto row =
      co_await db.First<model::ApiKey>("user_id = ?", {pool_owner}, "last_used_at ASC, id ASC");
  if (!row) {
    if (!row.error().not_found) LOG_ERROR("failed to read the key pool: ", row.error().message);
    co_return std::unexpected(std::string(kNoAvailableKey));
  }
  // Marked before the request goes out, so that a key whose request fails still
  // moves to the back of the turn. A failed mark only costs fairness.
  const int64_t now = NowSeconds();
  auto marked = co_await db.UpdateColumn<model::ApiKey>("id = ?", {row->Id}, "last_used_at", now);
  if (!marked) LOG_WARN("failed to mark the API key as used: ", marked.error().message);
  co_return std::move(row->Value);
}

boost::asio::awaitable<void> removeKey(store::Mysql& db, const std::string& key) {
  // Keys are case-sensitive; the column's collation is not.
  auto removed = co_await db.Delete<model::ApiKey>("value COLLATE utf8mb4_bin = ?", {key});
  if (!removed) LOG_ERROR("failed to remove the deactivated API key: ", removed.error().message);
}

}  // namespace chat
