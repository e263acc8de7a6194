#pragma once
// Client addresses: the one text form every guard and record compares, and the client of
// a request, taken from the forwarding headers only where a trusted proxy sent them.
#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/trusted_proxies.hpp"

namespace http {

// IPv4 in dotted decimal; IPv6 as RFC 5952 writes it (lower case, no leading zeros, the
// longest run of two or more zero groups as "::", the first of equal runs); an IPv4-mapped
// IPv6 address as its IPv4 form, so that a dual-stack listener's peers read as IPv4. A
// zone index is left off.
std::string CanonicalAddress(const boost::asio::ip::address& address);
// The same for text; nullopt when the text is no address.
std::optional<std::string> CanonicalAddress(std::string_view text);

// The key under which guards count a client: an IPv4 address itself, an IPv6 address its
// /64 ("2001:db8:1:2::/64"), the block one subscriber is usually given. Text that is no
// address comes back as it is.
std::string ClientAddressGroup(std::string_view canonical);

// The client of a request, canonical. From a peer that is no trusted proxy, the peer. From
// a trusted one: the right-most X-Forwarded-For entry that is not itself a trusted proxy
// (an entry that is no address makes the header count as absent), else X-Real-IP, else
// the peer.
std::string ResolveClientIP(const TrustedProxies& trusted, const boost::asio::ip::address& peer,
                            std::string_view forwarded_for, std::string_view real_ip);

}  // namespace http
