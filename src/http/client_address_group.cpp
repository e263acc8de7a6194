/*
 * Turns address text into a counting key, working on the binary form so that hosts of one /64
 * share it.
 */
#include "http/client_address_group.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace http {

std::string ClientAddressGroup(std::string_view canonical) {
  const std::string text(canonical);
  in6_addr v6{};
  if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), &v6) != 1)
    return text;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::array<char, INET_ADDRSTRLEN> v4{};
    // A mapped address holds its IPv4 form in the last four of 16 bytes.
    if (inet_ntop(AF_INET, v6.s6_addr + 12, v4.data(), v4.size()) != nullptr) return v4.data();
  }
  std::memset(v6.s6_addr + 8, 0, 8);
  std::array<char, INET6_ADDRSTRLEN> out{};
  if (inet_ntop(AF_INET6, &v6, out.data(), out.size()) == nullptr) return text;
  return std::string(out.data()) + "/64";
}

}  // namespace http
