/*
 * Copies hiredis's reply tree into an owned Reply, recursing through arrays, so that nothing
 * points into memory hiredis frees.
 */
#include "redis/reply.hpp"

#include <hiredis/hiredis.h>

namespace redis {

std::optional<std::string> Reply::String() const {
  if (type != Type::String) return std::nullopt;
  return text;
}

Reply Reply::From(const redisReply& reply) {
  Reply out;
  switch (reply.type) {
    case REDIS_REPLY_INTEGER:
      out.type = Type::Integer;
      out.integer = reply.integer;
      break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_ERROR:
      // A status such as "OK" keeps its text but not the String type, so String() returns nothing
      // for it.
      out.type = reply.type == REDIS_REPLY_STRING ? Type::String : Type::Status;
      // Copied by length, since a Redis string may hold zero bytes.
      out.text.assign(reply.str, reply.len);
      break;
    case REDIS_REPLY_ARRAY:
      out.type = Type::Array;
      out.elements.reserve(reply.elements);
      // hiredis bounds the nesting of what it parses, so this recursion is bounded too.
      for (size_t i = 0; i < reply.elements; ++i) out.elements.push_back(From(*reply.element[i]));
      break;
    default:
      out.type = Type::Nil;
  }
  return out;
}

}  // namespace redis
