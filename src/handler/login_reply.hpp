#pragma once
// The answer of a user login; the front end reads these exact keys, mixed styles included.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace handler {

// A granted role in the login reply.
struct LoginRoleItem {
  std::string Name;
  std::string Key;
  std::string Icon;
  static constexpr bool kJsonFieldNames = true;
};
BOOST_DESCRIBE_STRUCT(LoginRoleItem, (), (Name, Key, Icon))

struct LoginReply {
  std::string session_id;
  uint64_t id = 0;
  std::string nickname;
  std::string avatar;
  std::string username;
  int64_t tokens = 0;
  int64_t calls = 0;
  int64_t expiredTime = 0;
  std::optional<std::vector<LoginRoleItem>> chatRoles;
  std::string api_key;
  std::string model;
  float temperature = 0;
  int64_t max_tokens = 0;
  bool enable_context = false;
  bool enable_history = false;
  static constexpr bool kJsonFieldNames = true;
};
BOOST_DESCRIBE_STRUCT(LoginReply, (),
                      (session_id, id, nickname, avatar, username, tokens, calls, expiredTime,
                       chatRoles, api_key, model, temperature, max_tokens, enable_context,
                       enable_history))

}  // namespace handler
