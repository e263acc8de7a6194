/*
 * Turns the text of a listen address into one endpoint to bind. The text is split at its last
 * colon, then an empty host takes the wildcard branch and any other host goes through the
 * resolver. Both resolve synchronously on a local io_context, so the caller blocks until the
 * answer is there.
 */
#include "http/listen_address.hpp"

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>

namespace http {

namespace asio = boost::asio;
using asio::ip::tcp;

std::expected<ListenEndpoint, std::string> ResolveListenAddress(std::string_view address) {
  // The last colon, as an IPv6 host has its own: "[::1]:8080" gives "[::1]" and "8080", and the
  // brackets go below.
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return std::unexpected(
        fmt::format("listen tcp {}: address {}: missing port in address", address, address));
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);

  if (host.empty()) {
    // One wildcard socket for both families where the machine has IPv6.
    asio::io_context probe_io;
    tcp::socket probe(probe_io);
    boost::system::error_code ec;
    // Opened only to learn whether IPv6 sockets work here; it is never bound and closes with its
    // scope.
    probe.open(tcp::v6(), ec);
    bool v6 = !ec;
    host = v6 ? "::" : "0.0.0.0";
    asio::io_context io;
    tcp::resolver resolver(io);
    auto found = resolver.resolve(std::string(host), std::string(port),
                                  tcp::resolver::passive | tcp::resolver::numeric_host, ec);
    if (ec || found.empty())
      return std::unexpected(fmt::format("listen tcp {}: {}", address, ec.message()));
    return ListenEndpoint{found.begin()->endpoint(), v6};
  }

  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto found = resolver.resolve(std::string(host), std::string(port), tcp::resolver::passive, ec);
  if (ec || found.empty())
    return std::unexpected(fmt::format("listen tcp {}: {}", address, ec.message()));
  // Prefer IPv4, as a name like "localhost" usually means it.
  for (const auto& entry : found)
    if (entry.endpoint().address().is_v4()) return ListenEndpoint{entry.endpoint(), false};
  // No IPv4 entry was found, so the resolver's first result is taken.
  return ListenEndpoint{found.begin()->endpoint(), false};
}

}  // namespace http
