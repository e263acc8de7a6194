#pragma once
// The listen address "host:port": an empty host is every interface (IPv6 and IPv4).
#include <boost/asio/ip/tcp.hpp>
#include <expected>
#include <string>
#include <string_view>

namespace http {

struct ListenEndpoint {
  boost::asio::ip::tcp::endpoint endpoint;
  bool dual_stack = false;  // an IPv6 wildcard that also takes IPv4 peers
};

// Splits "host:port", "[v6]:port" or ":port"; a host name is resolved once, here.
std::expected<ListenEndpoint, std::string> ResolveListenAddress(std::string_view address);

}  // namespace http
