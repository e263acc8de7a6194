#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>

namespace types {

// The optional [Chat] table of the configuration file; a new file does not carry it.
struct ChatOptions {
  // Conversation contexts kept in memory; the least recently used goes first.
  int64_t ContextCacheSize = 10000;
  // Bytes of one prompt; a larger one is refused with a notice before anything is asked.
  int64_t MaxPromptBytes = 1024 * 1024;
  // Chat sockets one user may hold open on this instance; the next is refused.
  int64_t MaxSocketsPerUser = 32;
  bool operator==(const ChatOptions&) const = default;
};
BOOST_DESCRIBE_STRUCT(ChatOptions, (), (ContextCacheSize, MaxPromptBytes, MaxSocketsPerUser))

}  // namespace types
