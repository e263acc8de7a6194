#pragma once
// The JSON document of exported chats, which the import takes back.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace handler::document {

inline constexpr int64_t kVersion = 1;

struct Row {
  std::string Type;  // "prompt" or "reply"
  std::string Content;
  int64_t Tokens = 0;
  std::string Model;
  int64_t CreatedAt = 0;  // Unix seconds
};
BOOST_DESCRIBE_STRUCT(Row, (), (Type, Content, Tokens, Model, CreatedAt))

struct Chat {
  std::string ChatId;
  std::string Title;
  std::string RoleKey;
  std::string RoleName;
  std::string Model;
  std::string Instructions;
  std::vector<Row> History;
};
BOOST_DESCRIBE_STRUCT(Chat, (), (ChatId, Title, RoleKey, RoleName, Model, Instructions, History))

struct Document {
  int64_t Version = 0;
  std::vector<Chat> Chats;
};
BOOST_DESCRIBE_STRUCT(Document, (), (Version, Chats))

}  // namespace handler::document
