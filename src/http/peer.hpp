#pragma once
// Text forms of a connection's peer; IPv4-mapped IPv6 peers are shown as IPv4.
#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace http {

std::string PeerAddress(const boost::asio::ip::tcp::endpoint& peer);
std::string PeerAddressPort(const boost::asio::ip::tcp::endpoint& peer);

}  // namespace http
