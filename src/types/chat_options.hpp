#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>

namespace types {

// The optional [Chat] table of the configuration file; a new file does not carry it.
struct ChatOptions {
  // Conversation contexts kept in memory; the least recently used goes first.
  int64_t ContextCacheSize = 10000;
  // Chat sockets one user may hold open on this instance; the next is refused.
  int64_t MaxSocketsPerUser = 32;
  bool operator==(const ChatOptions&) const = default;
};
BOOST_DESCRIBE_STRUCT(ChatOptions, (), (ContextCacheSize, MaxSocketsPerUser))

}  // namespace types
