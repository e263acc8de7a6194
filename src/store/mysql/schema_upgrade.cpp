/*
 * Brings an older database up to date by walking a fixed list in order: it looks for each table or
 * column, runs the statement that adds a missing one, and collects the names of what it added. The
 * first error ends the walk. Additions made before it stay, since MySQL commits each such
 * statement by itself, and the next run finds them there and goes on.
 */
#include "store/mysql/schema_upgrade.hpp"

#include <string_view>

namespace store {
namespace {

// A table, or a column of one, with the statement that adds it: the same definition as
// sql/schema.sql's.
struct Addition {
  std::string_view table;
  std::string_view column;  // empty: the table itself
  std::string_view add;
};

// The order counts: `uses` is placed AFTER `enabled` and `search_text` AFTER `model`, so the
// earlier column must be there first. Append a column after the ones it refers to.
constexpr Addition kAdditions[] = {
    {"quillon_api_keys", "enabled",
     "ALTER TABLE `quillon_api_keys` ADD COLUMN IF NOT EXISTS `enabled` TINYINT(1) NOT NULL "
     "DEFAULT 1 AFTER `last_used_at`"},
    {"quillon_api_keys", "uses",
     "ALTER TABLE `quillon_api_keys` ADD COLUMN IF NOT EXISTS `uses` BIGINT NOT NULL DEFAULT 0 "
     "AFTER `enabled`"},
    {"quillon_call_holds", "",
     "CREATE TABLE IF NOT EXISTS `quillon_call_holds` (`id` BIGINT UNSIGNED NOT NULL "
     "AUTO_INCREMENT, `token` VARCHAR(32) NOT NULL DEFAULT '', `user_id` BIGINT UNSIGNED NOT "
     "NULL DEFAULT 0, `state` TINYINT NOT NULL DEFAULT 0, `held_at` BIGINT NOT NULL DEFAULT 0, "
     "PRIMARY KEY (`id`), UNIQUE KEY `uk_call_holds_token` (`token`), KEY "
     "`idx_call_holds_state_held_at` (`state`, `held_at`)) ENGINE=InnoDB DEFAULT "
     "CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
    {"quillon_chat_items", "instructions",
     "ALTER TABLE `quillon_chat_items` ADD COLUMN IF NOT EXISTS `instructions` MEDIUMTEXT NOT "
     "NULL DEFAULT ('') AFTER `title`"},
    {"quillon_chat_history", "model",
     "ALTER TABLE `quillon_chat_history` ADD COLUMN IF NOT EXISTS `model` VARCHAR(100) NOT NULL "
     "DEFAULT '' AFTER `content`"},
    // The column and its index in one step: a column without its index would leave search
    // scanning the whole history.
    {"quillon_chat_history", "search_text",
     "ALTER TABLE `quillon_chat_history` ADD COLUMN IF NOT EXISTS `search_text` MEDIUMTEXT NOT "
     "NULL DEFAULT ('') AFTER `model`, ADD FULLTEXT INDEX IF NOT EXISTS "
     "`ft_chat_history_search` (`search_text`)"},
    {"quillon_chat_roles", "user_id",
     "ALTER TABLE `quillon_chat_roles` ADD COLUMN IF NOT EXISTS `user_id` BIGINT UNSIGNED NOT "
     "NULL DEFAULT 0 AFTER `sort`, ADD INDEX IF NOT EXISTS `idx_chat_roles_user_id` "
     "(`user_id`)"},
};

}  // namespace

boost::asio::awaitable<Result<std::vector<std::string>>> UpgradeSchema(Mysql& db) {
  std::vector<std::string> added;
  for (const auto& step : kAdditions) {
    // "quillon_call_holds" for a table, "quillon_api_keys.enabled" for a column.
    const std::string name = step.column.empty()
                                 ? std::string(step.table)
                                 : std::string(step.table) + "." + std::string(step.column);
    auto there = step.column.empty() ? co_await db.HasTable(step.table)
                                     : co_await db.HasColumn(step.table, step.column);
    if (!there) co_return std::unexpected(std::move(there.error()));
    // Something present is skipped by name alone; its definition is not compared. The IF NOT
    // EXISTS in the statements covers another process adding it after this look.
    if (*there) continue;
    if (auto done = co_await db.ExecFixed(step.add); !done) {
      // The error is moved whole and only its message is extended, so its other fields still reach
      // the caller.
      DbError e = std::move(done.error());
      e.message = name + ": " + e.message;
      co_return std::unexpected(std::move(e));
    }
    added.push_back(name);
  }
  co_return added;
}

}  // namespace store
