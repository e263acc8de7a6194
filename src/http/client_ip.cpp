/*
 * Brings addresses to one text form and picks a request's client from its peer and headers. Text
 * is read by Parse, passed through Unmapped and, when IPv6, written by WriteV6, so that equal
 * addresses give equal strings. Header entries are considered only when the peer itself is a
 * trusted proxy.
 */
#include "http/client_ip.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "utils/trim.hpp"

namespace http {
namespace {

namespace ip = boost::asio::ip;

// The eight groups, the longest run of two or more zero groups (the first of equal ones)
// written as "::".
std::string WriteV6(const std::array<uint8_t, 16>& bytes) {
  std::array<unsigned, 8> groups{};
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
  int best = -1, best_length = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Strictly longer, so the first of equal runs stays.
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  // A lone zero group is written as 0.
  if (best_length < 2) best = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own step passes the last zero group: for groups 1,0,0,2,0,0,0,3 best is 4 and
      // best_length 3, so i goes to 6, then 7, giving 1:0:0:2::3.
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

std::optional<ip::address> Parse(std::string_view text) {
  // make_address would take a zone index, so text with one is turned away here and counts as no
  // address.
  if (text.empty() || text.find('%') != std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  auto address = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// Optional white space of a header list: spaces and tabs.
std::string_view Trim(std::string_view s) { return utils::TrimAscii(s, " \t"); }

// The right-most entry that is no trusted proxy; nullopt when every entry is one, or an
// entry is no address.
std::optional<ip::address> FromForwardedFor(const TrustedProxies& trusted,
                                            std::string_view header) {
  if (Trim(header).empty()) return std::nullopt;
  std::string_view rest = header;
  // Each proxy appends the address it saw, so the walk goes from the right; what stands left of
  // the first untrusted entry is only that sender's claim.
  for (;;) {
    auto comma = rest.rfind(',');
    auto entry = Parse(Trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1)));
    if (!entry) return std::nullopt;
    if (!trusted.Contains(*entry)) return entry;
    if (comma == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, comma);
  }
}

}  // namespace

std::string CanonicalAddress(const ip::address& address) {
  const ip::address plain = Unmapped(address);
  if (plain.is_v4()) return plain.to_v4().to_string();
  return WriteV6(plain.to_v6().to_bytes());
}

std::optional<std::string> CanonicalAddress(std::string_view text) {
  auto address = Parse(text);
  if (!address) return std::nullopt;
  return CanonicalAddress(*address);
}

std::string ClientAddressGroup(std::string_view canonical) {
  auto address = Parse(canonical);
  if (!address) return std::string(canonical);
  const ip::address plain = Unmapped(*address);
  if (plain.is_v4()) return plain.to_v4().to_string();
  auto bytes = plain.to_v6().to_bytes();
  // Bytes 8 to 15 are the host half; zeroing them gives neighbours in a /64 one key.
  std::fill(bytes.begin() + 8, bytes.end(), uint8_t{0});
  return WriteV6(bytes) + "/64";
}

std::string ResolveClientIP(const TrustedProxies& trusted, const ip::address& peer,
                            std::string_view forwarded_for, std::string_view real_ip) {
  if (!trusted.Contains(peer)) return CanonicalAddress(peer);
  if (auto client = FromForwardedFor(trusted, forwarded_for)) return CanonicalAddress(*client);
  if (auto client = Parse(Trim(real_ip))) return CanonicalAddress(*client);
  return CanonicalAddress(peer);
}

}  // namespace http
