/*
 * Plain structs that describe table rows to the generic SQL mapping and the JSON encoder. Each
 * names its table in `kTable` and lists its fields in a describe macro, through which the mapping
 * finds them; a field left out of that list is not mapped. Records built on `BaseModel` also carry
 * an id and two times, which `Batch::Create` sets to the current time when they are zero.
 */
#pragma once
// Stored records: one per table. Column = snake_case of the field unless ColumnOf names it.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/model/base.hpp"

namespace model {

struct User : BaseModel {
  std::string Username;
  std::string Password;
  std::string Nickname;
  std::string Avatar;
  std::string Salt;
  int64_t Tokens = 0;
  int64_t Calls = 0;
  std::string ChatConfig;
  std::string ChatRoles;
  int64_t ExpiredTime = 0;
  bool Status = false;
  int64_t LastLoginAt = 0;
  std::string LastLoginIp;

  static constexpr std::string_view kTable = "quillon_users";
  // An empty result means no special name, so the snake_case rule applies: `LastLoginIp` becomes
  // last_login_ip, while `ChatConfig` becomes chat_config_json.
  static constexpr std::string_view ColumnOf(std::string_view field) {
    if (field == "ChatConfig") return "chat_config_json";
    if (field == "ChatRoles") return "chat_roles_json";
    return {};
  }
};
BOOST_DESCRIBE_STRUCT(User, (BaseModel),
                      (Username, Password, Nickname, Avatar, Salt, Tokens, Calls, ChatConfig,
                       ChatRoles, ExpiredTime, Status, LastLoginAt, LastLoginIp))

struct UserLoginLog : BaseModel {
  uint64_t UserId = 0;
  std::string Username;
  std::string LoginIp;
  std::string LoginAddress;

  static constexpr std::string_view kTable = "quillon_user_login_logs";
};
BOOST_DESCRIBE_STRUCT(UserLoginLog, (BaseModel), (UserId, Username, LoginIp, LoginAddress))

struct ChatItem : BaseModel {
  std::string ChatId;
  uint64_t UserId = 0;
  uint64_t RoleId = 0;
  std::string Model;
  std::string Title;
  // Replace the role's context for this chat when not empty.
  std::string Instructions;

  static constexpr std::string_view kTable = "quillon_chat_items";
};
BOOST_DESCRIBE_STRUCT(ChatItem, (BaseModel), (ChatId, UserId, RoleId, Model, Title, Instructions))

struct ChatRole : BaseModel {
  std::string Key;
  std::string Name;
  std::string Context;
  std::string HelloMsg;
  std::string Icon;
  bool Enable = false;
  int64_t Sort = 0;
  uint64_t UserId = 0;  // the owner of a user's own role; 0 for a shared one

  static constexpr std::string_view kTable = "quillon_chat_roles";
  // KEY is a reserved word in MySQL, so the field `Key` lives in a column called marker.
  static constexpr std::string_view ColumnOf(std::string_view field) {
    if (field == "Key") return "marker";
    if (field == "Context") return "context_json";
    return {};
  }
};
BOOST_DESCRIBE_STRUCT(ChatRole, (BaseModel),
                      (Key, Name, Context, HelloMsg, Icon, Enable, Sort, UserId))

struct HistoryMessage : BaseModel {
  std::string ChatId;
  uint64_t UserId = 0;
  uint64_t RoleId = 0;
  std::string Type;
  std::string Icon;
  int64_t Tokens = 0;
  std::string Content;
  std::string Model;  // that answered; empty for a prompt

  static constexpr std::string_view kTable = "quillon_chat_history";
};
BOOST_DESCRIBE_STRUCT(HistoryMessage, (BaseModel),
                      (ChatId, UserId, RoleId, Type, Icon, Tokens, Content, Model))

// A history row as it is written: with its search tokens, which no read needs back.
struct HistoryWrite : HistoryMessage {
  // Goes to the same table as `HistoryMessage`, whose `kTable` is inherited. Reads through
  // `HistoryMessage` do not select this column.
  std::string SearchText;
};
// Naming `HistoryMessage` as the base brings in its described fields; only the added one is
// listed.
BOOST_DESCRIBE_STRUCT(HistoryWrite, (HistoryMessage), (SearchText))

struct ApiKey : BaseModel {
  uint64_t UserId = 0;
  std::string Value;
  int64_t LastUsedAt = 0;

  // `PoolKey` maps the same table with further columns. Rows inserted through `ApiKey` leave those
  // to the database's defaults, so a new column there needs a default.
  static constexpr std::string_view kTable = "quillon_api_keys";
};
BOOST_DESCRIBE_STRUCT(ApiKey, (BaseModel), (UserId, Value, LastUsedAt))

// Settings rows have no times.
struct Config : FieldNamedJson {
  uint64_t Id = 0;
  std::string Key;
  // A member may share its struct's name only while the struct declares no constructor; adding one
  // would stop this from compiling.
  std::string Config;

  static constexpr std::string_view kTable = "quillon_configs";
  // Keep these names in step with the table: a renamed field that no longer matches here falls
  // back to its snake_case column.
  static constexpr std::string_view ColumnOf(std::string_view field) {
    if (field == "Key") return "marker";
    if (field == "Config") return "config_json";
    return {};
  }
};
BOOST_DESCRIBE_STRUCT(Config, (), (Id, Key, Config))

}  // namespace model
