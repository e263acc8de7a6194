#include "store/mysql/schema_upgrade.hpp"

#include <string_view>

namespace store {
namespace {

struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view add;  // the same definition as sql/schema.sql's
};

constexpr AddedColumn kAddedColumns[] = {
    {"quillon_api_keys", "enabled",
     "ALTER TABLE `quillon_api_keys` ADD COLUMN IF NOT EXISTS `enabled` TINYINT(1) NOT NULL "
     "DEFAULT 1 AFTER `last_used_at`"},
    {"quillon_api_keys", "uses",
     "ALTER TABLE `quillon_api_keys` ADD COLUMN IF NOT EXISTS `uses` BIGINT NOT NULL DEFAULT 0 "
     "AFTER `enabled`"},
};

}  // namespace

boost::asio::awaitable<Result<std::vector<std::string>>> UpgradeSchema(Mysql& db) {
  std::vector<std::string> added;
  for (const auto& step : kAddedColumns) {
    auto there = co_await db.HasColumn(step.table, step.column);
    if (!there) co_return std::unexpected(std::move(there.error()));
    if (*there) continue;
    if (auto done = co_await db.ExecFixed(step.add); !done) {
      DbError e = std::move(done.error());
      e.message = std::string(step.table) + "." + std::string(step.column) + ": " + e.message;
      co_return std::unexpected(std::move(e));
    }
    added.push_back(std::string(step.table) + "." + std::string(step.column));
  }
  co_return added;
}

}  // namespace store
