#pragma once
// What every connection shares: routes, filters, limits, trusted proxies and the request
// dispatch.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/detail/socket_slots.hpp"
#include "http/filter.hpp"
#include "http/limits.hpp"
#include "http/router.hpp"
#include "http/trusted_proxies.hpp"

namespace http::detail {

struct Core {
  Router router;
  std::vector<Filter> filters;
  Limits limits;
  TrustedProxies trusted_proxies;
  SocketSlots sockets;
  // Paths (exactly as the request target names them, before any "?") whose bodies may be
  // longer than kDefaultBodyLimit, with their own limit.
  std::unordered_map<std::string, std::uint64_t> body_limits;

  // Routes one request through the filters to its handler, or answers it itself
  // (bad path, trailing-slash redirect, 404, 500 when an exception escapes).
  boost::asio::awaitable<void> Dispatch(Context& ctx) const;
};

}  // namespace http::detail
