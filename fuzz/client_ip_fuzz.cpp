// The client-address rule. Input: peer, X-Forwarded-For, X-Real-IP and a trusted-proxy
// entry, zero-separated.
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.hpp"
#include "http/client_ip.hpp"
#include "http/trusted_proxies.hpp"
#include "split.hpp"

namespace {

using fuzz::Check;

// The client named is always one text form: canonical and stable under another pass.
void CheckClient(const std::string& client) {
  auto again = http::CanonicalAddress(client);
  Check(again.has_value() && *again == client, "the client is not in its canonical form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fields = fuzz::Fields(data, size);
  fields.resize(4);
  static const auto loopback = http::TrustedProxies::Parse(http::DefaultTrustedProxies()).value();
  const auto fuzzed = http::TrustedProxies::Parse({fields[3]});
  const auto trusted = fuzzed ? *fuzzed : loopback;

  boost::system::error_code ec;
  auto peer = boost::asio::ip::make_address(fields[0], ec);
  if (ec) peer = boost::asio::ip::make_address("127.0.0.1");
  CheckClient(http::ResolveClientIP(trusted, peer, fields[1], fields[2]));
  CheckClient(http::ResolveClientIP(loopback, boost::asio::ip::make_address("::ffff:127.0.0.1"),
                                    fields[1], fields[2]));
  // From a stranger the headers are never read.
  const auto stranger = boost::asio::ip::make_address("203.0.113.9");
  if (!loopback.Contains(stranger))
    Check(http::ResolveClientIP(loopback, stranger, fields[1], fields[2]) == "203.0.113.9",
          "a stranger named its own address");

  if (auto canonical = http::CanonicalAddress(std::string_view(fields[0]))) {
    CheckClient(*canonical);
    (void)http::ClientAddressGroup(*canonical);
  }
  return 0;
}
