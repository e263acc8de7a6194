#include "http/client_ip.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <optional>

#include "utils/trim.hpp"

namespace http {
namespace {

enum class Kind { NotAddress, V4, V6 };

Kind Classify(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return Kind::NotAddress;
  char buf[INET6_ADDRSTRLEN];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  unsigned char addr[16];
  if (inet_pton(AF_INET, buf, addr) == 1) return Kind::V4;
  if (inet_pton(AF_INET6, buf, addr) != 1) return Kind::NotAddress;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(addr, kMapped, sizeof kMapped) == 0 ? Kind::V4 : Kind::V6;
}

// Optional white space of a header list: spaces and tabs.
std::string_view Trim(std::string_view s) { return utils::TrimAscii(s, " \t"); }

// The client named by one header, or nullopt when the header is absent or holds an
// entry that is not an address.
std::optional<std::string_view> FromHeader(std::string_view header) {
  if (header.empty()) return std::nullopt;
  std::string_view rest = header;
  while (true) {
    auto comma = rest.rfind(',');
    std::string_view entry = Trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    Kind kind = Classify(entry);
    if (kind == Kind::NotAddress) return std::nullopt;
    if (kind == Kind::V6) return entry;
    if (comma == std::string_view::npos) break;
    rest = rest.substr(0, comma);
  }
  return Trim(header.substr(0, header.find(',')));
}

}  // namespace

std::string ResolveClientIP(std::string_view peer, std::string_view forwarded_for,
                            std::string_view real_ip) {
  if (Classify(peer) == Kind::V4) {
    for (auto header : {forwarded_for, real_ip})
      if (auto client = FromHeader(header)) return std::string(*client);
  }
  return std::string(peer);
}

}  // namespace http
