/*
 * Checks how the names of records and their fields turn into table and column names, without
 * needing a database. The plural rule is written out here as a helper, tested on sample words and
 * then held against the table names the records declare, so a record that strays from the rule
 * fails. The snake case conversion underneath it is tested on its own, and the column lists are
 * compared whole, order included.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "store/model/records.hpp"
#include "store/mysql/db_config.hpp"
#include "store/mysql/mapping.hpp"

namespace {

// The rule the stored records' table names follow: "quillon_" and the record's name in
// plural snake case ("ChatItem" -> "quillon_chat_items").
std::string TableName(std::string_view record) {
  // Converted first, so the endings below see the last word in lower case and only that word
  // becomes plural: "UserLoginLog" is "user_login_log" before the "s".
  std::string word = store::SnakeCase(record);
  auto ends = [&](std::string_view s) { return word.ends_with(s); };
  if (ends("s") || ends("x") || ends("z") || ends("ch") || ends("sh")) {
    word += "es";
  } else if (word.size() > 1 && word.back() == 'y' &&
             std::string_view("aeiou").find(word[word.size() - 2]) == std::string_view::npos) {
    // Reached for a y after a consonant: "category" becomes "categori", then "categories". In
    // "api_key" and "day" a vowel comes before the y, so they just take an "s".
    word.back() = 'i';
    word += "es";
  } else {
    word += "s";
  }
  return "quillon_" + word;
}

TEST(TableName, PrefixAndPlural) {
  struct Case {
    std::string_view record;
    std::string_view table;
  };
  for (auto c : {Case{"User", "quillon_users"}, Case{"UserLoginLog", "quillon_user_login_logs"},
                 Case{"ChatItem", "quillon_chat_items"}, Case{"ChatRole", "quillon_chat_roles"},
                 Case{"ApiKey", "quillon_api_keys"}, Case{"Config", "quillon_configs"},
                 Case{"Address", "quillon_addresses"}, Case{"Category", "quillon_categories"},
                 Case{"Day", "quillon_days"}, Case{"Match", "quillon_matches"}}) {
    EXPECT_EQ(TableName(c.record), c.table) << c.record;
  }
}

TEST(TableName, RecordsNameTheirTablesByTheRule) {
  EXPECT_EQ(TableName("User"), model::User::kTable);
  EXPECT_EQ(TableName("UserLoginLog"), model::UserLoginLog::kTable);
  EXPECT_EQ(TableName("ChatItem"), model::ChatItem::kTable);
  EXPECT_EQ(TableName("ChatRole"), model::ChatRole::kTable);
  EXPECT_EQ(TableName("ApiKey"), model::ApiKey::kTable);
  EXPECT_EQ(TableName("Config"), model::Config::kTable);
}

// A run of capitals is one word, up to the capital that starts the next: "HTTPServer" splits
// before the S. A digit stays with the word before it, and the capital after it begins a new one.
TEST(SnakeCase, WordsAndAcronyms) {
  for (auto [in, out] :
       {std::pair{"LastUsedAt", "last_used_at"}, std::pair{"LoginIp", "login_ip"},
        std::pair{"Id", "id"}, std::pair{"UserID", "user_id"},
        std::pair{"HTTPServer", "http_server"}, std::pair{"Key2Value", "key2_value"}}) {
    EXPECT_EQ(store::SnakeCase(in), out) << in;
  }
}

TEST(Columns, BaseFirstAndOverridesApplied) {
  std::vector<std::string> user;
  for (const auto& c : store::detail::Columns<model::User>()) user.push_back(c.column);
  EXPECT_EQ(user, (std::vector<std::string>{
                      "id", "created_at", "updated_at", "username", "password", "nickname",
                      "avatar", "salt", "tokens", "calls", "chat_config_json", "chat_roles_json",
                      "expired_time", "status", "last_login_at", "last_login_ip"}));
  std::vector<std::string> config;
  for (const auto& c : store::detail::Columns<model::Config>()) config.push_back(c.column);
  // Config has no time columns, and its Key field is stored as "marker", where snake case alone
  // would give "key".
  EXPECT_EQ(config, (std::vector<std::string>{"id", "marker", "config_json"}));
}

}  // namespace
