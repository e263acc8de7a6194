#include "http/limits.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace http {

std::size_t DefaultMaxConnections() {
  rlimit nofile{};
  rlim_t limit = 1024;  // the usual soft limit, should the query fail
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0)
    limit = nofile.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : nofile.rlim_cur;
  // The database pool opens up to 512 connections; the rest is for upstream requests,
  // upgraded chat sockets, the listener and the log.
  constexpr rlim_t kRoom = 768;
  rlim_t room = std::min(kRoom, limit / 2);
  return std::max<std::size_t>(1, static_cast<std::size_t>(limit - room));
}

std::size_t DefaultMaxConnectionsPerClient(std::size_t max_connections) {
  return std::max<std::size_t>(1, max_connections / 8);
}

std::size_t DefaultMaxSockets(std::size_t max_connections) {
  return std::max<std::size_t>(1, max_connections / 2);
}

}  // namespace http
