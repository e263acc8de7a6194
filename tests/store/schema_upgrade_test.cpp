// Loading the schema onto a database of an earlier version adds what it lacks and keeps
// every row.
#include "store/mysql/schema_upgrade.hpp"

#include <gtest/gtest.h>

#include "store/model/pool_key.hpp"
#include "support/test_db.hpp"

namespace {

using SchemaUpgrade = DbTest;

// The key table as the schema made it before keys could be disabled and counted.
constexpr std::string_view kEarlierKeyTable = R"(CREATE TABLE `quillon_api_keys` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `created_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `updated_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `user_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `value` TEXT NOT NULL DEFAULT (''),
  `last_used_at` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_api_keys_user_last_used` (`user_id`, `last_used_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci)";

TEST_F(SchemaUpgrade, AnEarlierKeyTableGainsItsMarksAndKeepsItsKeys) {
  testdb::Exec("DROP TABLE quillon_api_keys");
  testdb::Exec(kEarlierKeyTable);
  testdb::Exec(
      "INSERT INTO quillon_api_keys (user_id, value, last_used_at) VALUES (0, 'old-key', 5), "
      "(7, 'own-key', 0)");
  for (int load = 0; load < 2; ++load) {  // loading it again changes nothing
    testdb::LoadSchema();
    auto keys = Sync(db->Find<model::PoolKey>("", {}, "id ASC")).value();
    ASSERT_EQ(keys.size(), 2u) << load;
    EXPECT_EQ(keys[0].Value, "old-key");
    EXPECT_EQ(keys[0].LastUsedAt, 5);
    EXPECT_TRUE(keys[0].Enabled);
    EXPECT_EQ(keys[0].Uses, 0);
    EXPECT_EQ(keys[1].UserId, 7u);
    EXPECT_TRUE(keys[1].Enabled);
  }
}

// The server itself adds the columns at start, once, and keeps every key.
TEST_F(SchemaUpgrade, TheServerAddsWhatAnEarlierKeyTableLacks) {
  testdb::Exec("DROP TABLE quillon_api_keys");
  testdb::Exec(kEarlierKeyTable);
  testdb::Exec("DROP TABLE quillon_call_holds");
  testdb::Exec("INSERT INTO quillon_api_keys (user_id, value, last_used_at) VALUES (0, 'old', 5)");
  EXPECT_EQ(Sync(store::UpgradeSchema(*db)).value(),
            (std::vector<std::string>{"quillon_api_keys.enabled", "quillon_api_keys.uses",
                                      "quillon_api_keys.provider", "quillon_call_holds",
                                      "quillon_call_holds.prompt_id", "quillon_call_holds.reply_id",
                                      "quillon_call_holds.item_id"}));
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_call_holds"), "0");
  EXPECT_EQ(Sync(store::UpgradeSchema(*db)).value(), std::vector<std::string>{});
  auto keys = Sync(db->Find<model::PoolKey>("", {}, "id ASC")).value();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].Value, "old");
  EXPECT_EQ(keys[0].LastUsedAt, 5);
  EXPECT_TRUE(keys[0].Enabled);
  EXPECT_EQ(keys[0].Uses, 0);
}

// A history table without the index of a chat's newest rows gains it, rows and all.
TEST_F(SchemaUpgrade, TheServerAddsTheIndexOfAChatsNewestRows) {
  testdb::Exec("INSERT INTO quillon_chat_history (chat_id, user_id, content) VALUES ('c', 1, 'x')");
  testdb::Exec("DROP INDEX idx_chat_history_chat_user_time ON quillon_chat_history");
  EXPECT_EQ(Sync(store::UpgradeSchema(*db)).value(),
            std::vector<std::string>{"quillon_chat_history.idx_chat_history_chat_user_time"});
  EXPECT_EQ(Sync(store::UpgradeSchema(*db)).value(), std::vector<std::string>{});
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE "
                           "TABLE_SCHEMA = DATABASE() AND INDEX_NAME = "
                           "'idx_chat_history_chat_user_time'"),
            "3");  // one row per column
  EXPECT_EQ(testdb::Scalar("SELECT content FROM quillon_chat_history"), "x");
}

}  // namespace
