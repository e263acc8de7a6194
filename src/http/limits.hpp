#pragma once
// How long a peer may keep a connection busy without progress, and how many
// connections the engine holds at once.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace http {

struct Limits {
  // Reading a request's header (from its first byte, or from the accept for the first
  // request), reading its body, and sending an answer: each must end within this time.
  std::chrono::milliseconds read_timeout = std::chrono::seconds(60);
  // A kept-alive connection that starts no next request within this time is closed.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(75);
  // Connections served at once; above it a new one is closed at once. 0: from the
  // descriptor limit (DefaultMaxConnections).
  std::size_t max_connections = 0;
  // Of those, what one client address (an IPv6 one by its /64) that is no trusted proxy
  // may hold; above it its new one is closed at once. 0: an eighth of the cap.
  std::size_t max_connections_per_client = 0;
  // Upgraded (WebSocket) sockets open at once; they leave the connection count when
  // handed over. 0: half the connection cap.
  std::size_t max_sockets = 0;
};

// A request body longer than this is answered 413, unless its path allows more.
inline constexpr std::uint64_t kDefaultBodyLimit = 1024 * 1024;

// The two caps that follow from the connection cap when they are 0, at least 1 each.
std::size_t DefaultMaxConnectionsPerClient(std::size_t max_connections);
std::size_t DefaultMaxSockets(std::size_t max_connections);

// The soft descriptor limit less the room the database pool, upstream transfers, chat
// sockets and the process's own files need: the limit less 768, but at least half of it.
std::size_t DefaultMaxConnections();

}  // namespace http
