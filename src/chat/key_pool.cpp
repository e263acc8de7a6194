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
  co_return ChosenKey{std::move(row->Value), row->Id, of};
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

size_t AddPoolKeyChoice(store::Batch& batch, uint64_t user_id, const std::string& call_token,
                        int64_t now, std::string_view provider) {
  // The row is marked and its id kept for the read that follows, in one statement; a user
  // whose settings name a key of their own leaves the default pool alone (as ChooseKey does).
  batch.Add(
      "UPDATE `quillon_api_keys` SET `last_used_at` = ?, `uses` = `uses` + 1, "
      "`id` = LAST_INSERT_ID(`id`) WHERE `user_id` = 0 AND `enabled` = 1 AND `provider` = ? "
      "AND EXISTS (SELECT 1 FROM `quillon_call_holds` WHERE `token` = ?) "
      "AND (? <> '' OR (SELECT COALESCE(JSON_VALUE(`chat_config_json`, '$.api_key'), '') "
      "FROM `quillon_users` WHERE `id` = ?) = '') ORDER BY `last_used_at`, `id` LIMIT 1",
      {now, std::string(provider), call_token, std::string(provider), user_id});
  return batch.Add("SELECT `id`, `value` FROM `quillon_api_keys` WHERE `id` = LAST_INSERT_ID()", {},
                   {store::detail::ColumnKind::UInt, store::detail::ColumnKind::Text});
}

std::optional<ChosenKey> PoolKeyChosen(store::detail::BatchOutcome& outcome, size_t at,
                                       std::string_view provider) {
  // Without a marked row the id read is another statement's.
  if (outcome.done.size() <= at || outcome.done[at - 1].affected != 1) return std::nullopt;
  auto& rows = outcome.done[at].rows;
  if (rows.size() != 1) return std::nullopt;
  const auto* id = std::get_if<uint64_t>(&rows[0][0]);
  auto* value = std::get_if<std::string>(&rows[0][1]);
  if (!id || !value) return std::nullopt;
  return ChosenKey{std::move(*value), *id, std::string(provider)};
}

boost::asio::awaitable<void> RemoveKey(store::Mysql& db, const std::string& key,
                                       std::string_view provider) {
  // Keys are case-sensitive; the column's collation is not.
  auto removed = co_await db.Delete<model::ApiKey>("value COLLATE utf8mb4_bin = ? AND provider = ?",
                                                   {key, std::string(provider)});
  if (!removed) LOG_ERROR("failed to remove the deactivated API key: ", removed.error().message);
}

}  // namespace chat
