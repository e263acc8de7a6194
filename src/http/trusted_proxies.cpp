#include "http/trusted_proxies.hpp"

#include <charconv>
#include <string_view>

namespace http {
namespace {

namespace ip = boost::asio::ip;

bool Within(const uint8_t* bytes, const std::array<uint8_t, 16>& range, unsigned prefix) {
  const unsigned whole = prefix / 8;
  for (unsigned i = 0; i < whole; ++i)
    if (bytes[i] != range[i]) return false;
  const unsigned rest = prefix % 8;
  // Returning here keeps a /128 from reading bytes[16], past the end; a /0 matches its whole
  // family.
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (bytes[whole] & mask) == (range[whole] & mask);
}

}  // namespace

std::vector<std::string> DefaultTrustedProxies() { return {"127.0.0.0/8", "::1/128"}; }

ip::address Unmapped(const ip::address& address) {
  if (address.is_v4()) return address;
  auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6);
  return ip::address_v6(v6.to_bytes());
}

std::expected<TrustedProxies, std::string> TrustedProxies::Parse(
    const std::vector<std::string>& entries) {
  TrustedProxies out;
  for (const std::string& entry : entries) {
    auto bad = [&](std::string_view why) {
      return std::unexpected("trusted proxy \"" + entry + "\": " + std::string(why));
    };
    std::string_view text = entry;
    auto slash = text.find('/');
    boost::system::error_code ec;
    auto address = ip::make_address(std::string(text.substr(0, slash)), ec);
    // An IPv6 zone may parse, but a range keeps bytes only, so it is refused.
    if (ec || text.find('%') != std::string_view::npos) return bad("not an IP address");
    address = Unmapped(address);
    Range range;
    range.v6 = address.is_v6();
    const unsigned bits = range.v6 ? 128 : 32;
    range.prefix = bits;
    if (slash != std::string_view::npos) {
      std::string_view length = text.substr(slash + 1);
      unsigned prefix = 0;
      auto [end, err] = std::from_chars(length.data(), length.data() + length.size(), prefix);
      // Requiring `end` at the last character refuses "8x", which from_chars alone would read as
      // 8.
      if (length.empty() || err != std::errc() || end != length.data() + length.size() ||
          prefix > bits)
        return bad("not a prefix length");
      range.prefix = prefix;
    }
    if (range.v6) {
      range.bytes = address.to_v6().to_bytes();
    } else {
      auto v4 = address.to_v4().to_bytes();
      std::copy(v4.begin(), v4.end(), range.bytes.begin());
    }
    out.ranges_.push_back(range);
  }
  return out;
}

bool TrustedProxies::Contains(const ip::address& address) const {
  const ip::address plain = Unmapped(address);
  const bool v6 = plain.is_v6();
  std::array<uint8_t, 16> bytes{};
  if (v6) {
    bytes = plain.to_v6().to_bytes();
  } else {
    auto v4 = plain.to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), bytes.begin());
  }
  for (const Range& range : ranges_)
    if (range.v6 == v6 && Within(bytes.data(), range.bytes, range.prefix)) return true;
  return false;
}

}  // namespace http
