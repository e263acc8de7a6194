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
  // Of those, what one client address (IPv6: its /64) that is no trusted proxy may hold.
  int64_t MaxConnectionsPerClient = 0;  // 0: an eighth of MaxConnections
  int64_t MaxSockets = 0;               // upgraded chat sockets; 0: half of MaxConnections
  int64_t Threads = 0;                  // I/O threads; 0: the cores this process may use
  // Origins trusted besides the server's own, exactly as a browser sends them
  // ("https://chat.example.com"): CORS in debug mode, and requests that change state.
  std::vector<std::string> AllowedOrigins;
  // Proxies whose X-Forwarded-For and X-Real-IP name the client: addresses and CIDR
  // ranges. The loopback ranges by default, where a local nginx is (the engine's own
  // default, http::DefaultTrustedProxies, is the same).
  std::vector<std::string> TrustedProxies{"127.0.0.0/8", "::1/128"};
  bool operator==(const HttpConfig&) const = default;
};

}  // namespace types
