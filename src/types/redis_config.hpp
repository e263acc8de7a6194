#pragma once
#include <cstdint>
#include <string>

namespace types {

// The optional [Redis] table: shared mode, in which several server instances keep the
// login sessions, conversation contexts, login counters and stop and logout signals in
// one Redis server. Off when the table or its Addr is absent; never written into a new
// file.
struct RedisConfig {
  std::string Addr;  // "host:port"
  std::string Password;
  int64_t DB = 0;
  std::string Prefix = "vesperine:";  // put before every key and channel name
  bool Enabled() const { return !Addr.empty(); }
  bool operator==(const RedisConfig&) const = default;
};

}  // namespace types
