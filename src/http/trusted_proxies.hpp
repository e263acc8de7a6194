#pragma once
// The proxies whose forwarding headers are believed: addresses and CIDR ranges.
#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace http {

// What a server trusts unless told otherwise: the loopback ranges, where a local nginx is.
std::vector<std::string> DefaultTrustedProxies();

class TrustedProxies {
 public:
  TrustedProxies() = default;  // trusts nobody
  // Each entry an address ("192.0.2.7", "2001:db8::1") or a range ("10.0.0.0/8",
  // "::1/128"); bits past the prefix are ignored. The error names the first bad entry.
  static std::expected<TrustedProxies, std::string> Parse(const std::vector<std::string>& entries);

  // IPv4-mapped IPv6 addresses are matched as IPv4.
  bool Contains(const boost::asio::ip::address& address) const;

 private:
  struct Range {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};
    unsigned prefix = 0;
  };
  std::vector<Range> ranges_;
};

// An IPv4-mapped IPv6 address as IPv4, any other as it is, without a zone index.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

}  // namespace http
