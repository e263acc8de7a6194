#pragma once
// View records sent to clients: times as Unix seconds, JSON columns decoded.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "types/message.hpp"
#include "types/raw_json.hpp"
#include "types/settings.hpp"

namespace vo {

// ViewOf sets these separately from the other members, so a 0 here can mean that the list does not
// show the value.
struct BaseVo {
  uint64_t Id = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
};
BOOST_DESCRIBE_STRUCT(BaseVo, (), (Id, CreatedAt, UpdatedAt))

struct User : BaseVo {
  std::string Username;
  std::string Nickname;
  std::string Avatar;
  std::string Salt;
  int64_t Tokens = 0;
  int64_t Calls = 0;
  types::ChatConfig ChatConfig;
  // The optional keeps a map that is absent apart from one that is present but empty.
  std::optional<std::map<std::string, int64_t>> ChatRoles;
  int64_t ExpiredTime = 0;
  bool Status = false;
  int64_t LastLoginAt = 0;
  std::string LastLoginIp;
};
BOOST_DESCRIBE_STRUCT(User, (BaseVo),
                      (Username, Nickname, Avatar, Salt, Tokens, Calls, ChatConfig, ChatRoles,
                       ExpiredTime, Status, LastLoginAt, LastLoginIp))

struct ChatItem : BaseVo {
  uint64_t UserId = 0;
  std::string Icon;
  uint64_t RoleId = 0;
  std::string ChatId;
  std::string Model;
  std::string Title;
  std::string Instructions;
};
BOOST_DESCRIBE_STRUCT(ChatItem, (BaseVo),
                      (UserId, Icon, RoleId, ChatId, Model, Title, Instructions))

struct ChatRole : BaseVo {
  std::string Key;
  std::string Name;
  std::optional<std::vector<types::Message>> Context;
  std::string HelloMsg;
  std::string Icon;
  bool Enable = false;
  int64_t Sort = 0;
  uint64_t UserId = 0;
};
BOOST_DESCRIBE_STRUCT(ChatRole, (BaseVo),
                      (Key, Name, Context, HelloMsg, Icon, Enable, Sort, UserId))

struct HistoryMessage : BaseVo {
  std::string ChatId;
  uint64_t UserId = 0;
  uint64_t RoleId = 0;
  std::string Type;
  std::string Icon;
  int64_t Tokens = 0;
  std::string Content;
  std::string Model;
};
BOOST_DESCRIBE_STRUCT(HistoryMessage, (BaseVo),
                      (ChatId, UserId, RoleId, Type, Icon, Tokens, Content, Model))

struct ApiKey : BaseVo {
  uint64_t UserId = 0;
  std::string Value;
  int64_t LastUsedAt = 0;
};
BOOST_DESCRIBE_STRUCT(ApiKey, (BaseVo), (UserId, Value, LastUsedAt))

// One page of a paged list; Items is the JSON array of the page's records.
struct Page {
  // Starts as an empty array and not as empty text: RawJson is inserted verbatim, and empty text
  // is not a JSON value.
  wire::RawJson Items{"[]"};
  // A data member may share the name of its class only while the class declares no constructor, so
  // adding one to Page would stop it from compiling.
  int64_t Page = 0;
  int64_t PageSize = 0;
  int64_t Total = 0;
  int64_t TotalPage = 0;
};
BOOST_DESCRIBE_STRUCT(Page, (), (Items, Page, PageSize, Total, TotalPage))

}  // namespace vo
