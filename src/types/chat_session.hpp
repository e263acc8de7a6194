#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

namespace types {

// One login of the chat front end, kept in memory under its session id.
struct ChatSession {
  std::string SessionId;
  std::string ClientIP;
  std::string Username;
  uint64_t UserId = 0;
  std::string ChatId;
  std::string Model;
  bool operator==(const ChatSession&) const = default;
};
BOOST_DESCRIBE_STRUCT(ChatSession, (), (SessionId, ClientIP, Username, UserId, ChatId, Model))

}  // namespace types
