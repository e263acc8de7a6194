#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace types {

// The optional [Http] table: read when present, never written into a new file.
struct HttpConfig {
  double ReadTimeout = 60;     // seconds for a request's header, its body, and an answer
  double IdleTimeout = 75;     // seconds a kept-alive connection may wait for its next request
  int64_t MaxConnections = 0;  // 0: from the descriptor limit
  int64_t Threads = 0;         // I/O threads; 0: the cores this process may use
  // Origins trusted besides the server's own, exactly as a browser sends them
  // ("https://chat.example.com"): CORS in debug mode, and requests that change state.
  std::vector<std::string> AllowedOrigins;
  bool operator==(const HttpConfig&) const = default;
};

}  // namespace types
