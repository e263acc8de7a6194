/*
 * Splits an address into host and port, looking for brackets first and a colon second, then checks
 * both parts; malformed text ends in an error message.
 */
#include "redis/options.hpp"

#include <charconv>

namespace redis {

std::expected<Address, std::string> ParseAddress(std::string_view text) {
  Address out;
  std::string_view host = text;
  std::string_view port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed [ in address");
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::unexpected("expected :port after ]");
      port = rest.substr(1);
    }
  } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    // In "::1" the first and last colon differ, so the end of the host could not be told from a
    // port.
    if (text.find(':') != colon) return std::unexpected("an IPv6 address needs brackets");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected("no host in address");
  out.host = std::string(host);
  // A null pointer means no port was written and 6379 stays. "host:" gives an empty view that is
  // not null, which from_chars rejects.
  if (port.data() != nullptr) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end check refuses "6379x"; the range check refuses 65536, which the cast below would
    // turn into 0.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
      return std::unexpected("port must be a number from 1 to 65535");
    out.port = static_cast<uint16_t>(value);
  }
  return out;
}

}  // namespace redis
