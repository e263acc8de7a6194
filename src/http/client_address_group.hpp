#pragma once
// The group of client addresses that counts as one client for the guards: an IPv4
// address itself, an IPv6 address by its /64 (one subscriber's network).
#include <string>
#include <string_view>

namespace http {

// `canonical` is a client address in its canonical text form; a text that is no address
// is its own group.
std::string ClientAddressGroup(std::string_view canonical);

}  // namespace http
