#pragma once
// What a Redis call can end with instead of a reply.
#include <expected>
#include <string>

#include "redis/reply.hpp"

namespace redis {

struct Error {
  enum class Kind {
    NotConnected,    // no connection at the moment; the client is reconnecting
    Timeout,         // no answer in time; the connection is dropped and made again
    ConnectionLost,  // the connection ended before the answer came
    Server,          // the server's own error reply
    Stopped,         // the client was shut down
  };
  Kind kind = Kind::NotConnected;
  std::string message;
};

using Result = std::expected<Reply, Error>;

}  // namespace redis
