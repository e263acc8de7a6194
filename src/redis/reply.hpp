#pragma once
// A reply of the Redis server as a value of its own, so that it outlives the callback
// in which hiredis hands it over. Error replies are not replies here: they are errors.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct redisReply;

namespace redis {

struct Reply {
  enum class Type { Nil, Integer, String, Status, Array };
  Type type = Type::Nil;
  int64_t integer = 0;
  std::string text;  // of a string or status reply
  std::vector<Reply> elements;

  bool IsNil() const { return type == Type::Nil; }
  // The text of a string reply; nothing for nil or any other type.
  std::optional<std::string> String() const;

  // A copy of hiredis's reply (never an error reply: those become errors).
  static Reply From(const redisReply& reply);
};

}  // namespace redis
