#pragma once
// The client address rule: from IPv4 peers, X-Forwarded-For then X-Real-IP, read from
// the last entry, IPv4 entries taken for proxies; otherwise the peer itself.
#include <string>
#include <string_view>

namespace http {

// peer is the connection's address without port (IPv4-mapped IPv6 counts as IPv4).
std::string ResolveClientIP(std::string_view peer, std::string_view forwarded_for,
                            std::string_view real_ip);

}  // namespace http
