#include "chat/key_pool.hpp"

#include "logger/logger.hpp"
#include "store/model/pool_key.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/records.hpp"
#include "types/time.hpp"
#include "utils/string.hpp"

namespace chat {

namespace {

boost::asio::awaitable<std::expected<ChosenKey, std::string>> TakePoolKey(
    store::Mysql& db, const std::vector<uint64_t>& skip, std::string_view provider) {
  const uint64_t pool_owner = 0;
  const std::string of = std::string(provider);
  const std::string order = "last_used_at ASC, id ASC";
  store::Result<model::ApiKey> row;
  // An empty NOT IN list would match no row at all.
  // A key the administrator disabled is kept but never chosen.
  if (skip.empty())
    row = co_await db.First<model::ApiKey>("user_id = ? AND provider = ? AND enabled = 1",
                                           {pool_owner, of}, order);
  else
    row = co_await db.First<model::ApiKey>(
        "user_id = ? AND provider = ? AND enabled = 1 AND id NOT IN ?", {pool_owner, of, skip},
        order);
  if (!row) {
    if (!row.error().not_found) LOG_ERROR("failed to read the key pool: ", row.error().message);
    co_return std::unexpected(std::string(kNoAvailableKey));
  }
  // Marked before the request goes out, so that a key whose request fails still moves to
  // the back of the turn, and counted for the administrator's key page, in one statement.
  // A failed mark only costs fairness and the count.
  const int64_t now = types::NowSeconds();
  std::vector<std::pair<std::string_view, store::Expr>> marks;
  marks.emplace_back("last_used_at", store::Expr{"?", {now}});
  marks.emplace_back("uses", store::Expr{"uses + ?", {int64_t{1}}});
  auto marked = co_await db.UpdateColumns<model::PoolKey>("id = ?", {row->Id}, std::move(marks));
  if (!marked) LOG_WARN("failed to mark the API key as used: ", marked.error().message);
  co_return ChosenKey{std::move(row->Value), row->Id};
}

}  // namespace

boost::asio::awaitable<std::expected<ChosenKey, std::string>> ChooseKey(
    store::Mysql& db, const vo::User& user, const std::vector<uint64_t>& skip,
    std::string_view provider) {
  // A user's own key is a key of the default provider's service.
  if (provider == kDefaultProvider && !user.ChatConfig.ApiKey.empty()) {
    LOG_INFO("使用用户自己的 API KEY: ", utils::MaskKey(user.ChatConfig.ApiKey));
    co_return ChosenKey{user.ChatConfig.ApiKey, 0};
  }
  co_return co_await TakePoolKey(db, skip, provider);
}

boost::asio::awaitable<void> RemoveKey(store::Mysql& db, const std::string& key,
                                       std::string_view provider) {
  // Keys are case-sensitive; the column's collation is not.
  auto removed = co_await db.Delete<model::ApiKey>("value COLLATE utf8mb4_bin = ? AND provider = ?",
                                                   {key, std::string(provider)});
  if (!removed) LOG_ERROR("failed to remove the deactivated API key: ", removed.error().message);
}

}  // namespace chat
