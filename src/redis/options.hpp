#pragma once
// How one Redis client reaches its server and how patient it is.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace redis {

struct Options {
  std::string host = "127.0.0.1";  // a name is resolved off the I/O threads
  uint16_t port = 6379;
  std::string password;  // empty: no AUTH
  int64_t db = 0;        // 0: no SELECT
  // Connecting, AUTH and SELECT together; then each command from its sending.
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds command_timeout{2000};
  // The wait before a new connection after a failed one doubles up to the longest.
  std::chrono::milliseconds min_backoff{100};
  std::chrono::milliseconds max_backoff{5000};
};

struct Address {
  std::string host;
  uint16_t port = 6379;
};

// "host:port", "[v6 address]:port", or a host alone (port 6379).
std::expected<Address, std::string> ParseAddress(std::string_view text);

}  // namespace redis
