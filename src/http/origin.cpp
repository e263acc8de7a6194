/*
 * Compares browser origins as text, without resolving any name. One check accepts a fixed set of
 * loopback hosts over http; the other strips the scheme, remembers its default port and compares
 * what is left with the Host value.
 */
#include "http/origin.hpp"

#include <array>
#include <boost/beast/core/string.hpp>

namespace http {
namespace {

bool IsPort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

// "host:port" less ":port" when port is the default one.
std::string_view WithoutPort(std::string_view authority, std::string_view default_port) {
  // For "[::1]" the last colon lies inside the brackets, so a "]" follows it and nothing is cut;
  // "[::1]:80" becomes "[::1]" when the default is 80.
  auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos)
    return authority;  // no port, or the colon belongs to an IPv6 literal
  if (authority.substr(colon + 1) == default_port) return authority.substr(0, colon);
  return authority;
}

}  // namespace

bool IsLoopbackOrigin(std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  std::string_view authority = origin.substr(kScheme.size());
  for (std::string_view host : std::array<std::string_view, 3>{"localhost", "127.0.0.1", "[::1]"}) {
    if (!authority.starts_with(host)) continue;
    std::string_view rest = authority.substr(host.size());
    // What follows the host must be nothing or a port, or "localhost.example.com" would pass on
    // its prefix.
    if (rest.empty() || (rest.front() == ':' && IsPort(rest.substr(1)))) return true;
  }
  return false;
}

bool OriginMatchesHost(std::string_view origin, std::string_view host) {
  std::string_view default_port;
  if (origin.starts_with("http://")) {
    origin.remove_prefix(7);
    default_port = "80";
  } else if (origin.starts_with("https://")) {
    origin.remove_prefix(8);
    default_port = "443";
  } else {
    return false;
  }
  if (origin.empty() || host.empty() || origin.find('/') != std::string_view::npos) return false;
  return boost::beast::iequals(WithoutPort(origin, default_port), WithoutPort(host, default_port));
}

}  // namespace http
