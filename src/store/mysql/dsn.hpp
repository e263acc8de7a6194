#pragma once
// The MySQL driver's data-source-name form:
//   [user[:password]@][tcp[(host[:port])]|unix[(socket path)]]/dbname[?param=value&...]
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace store {

struct Dsn {
  std::string user;
  std::string password;
  bool unix_socket = false;
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string socket;  // for unix_socket
  std::string database;
  std::string charset = "utf8mb4";
  std::chrono::nanoseconds timeout{0};  // 0: the layer's default
  std::chrono::nanoseconds read_timeout{0};
  std::chrono::nanoseconds write_timeout{0};
  std::string loc = "UTC";  // accepted; stored times are UTC whatever it says
  bool parse_time = false;  // accepted; times are always read as times
};

// The error text starts with "invalid DSN: ".
std::expected<Dsn, std::string> ParseDsn(std::string_view text);

// Go-style duration text ("5s", "500ms", "1m30s", "1.5h") as nanoseconds.
std::expected<std::chrono::nanoseconds, std::string> ParseDuration(std::string_view text);

}  // namespace store
