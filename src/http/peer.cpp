/*
 * Formats a peer's endpoint as text, with or without its port.
 */
#include "http/peer.hpp"

namespace http {
namespace {

boost::asio::ip::address Plain(const boost::asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  return a;
}

}  // namespace

std::string PeerAddress(const boost::asio::ip::tcp::endpoint& peer) {
  return Plain(peer.address()).to_string();
}

std::string PeerAddressPort(const boost::asio::ip::tcp::endpoint& peer) {
  auto a = Plain(peer.address());
  auto port = std::to_string(peer.port());
  std::string out;
  // Brackets keep the address apart from the port: "[2001:db8::1]:443".
  if (a.is_v6()) out += '[';
  out += a.to_string();
  if (a.is_v6()) out += ']';
  out += ':';
  out += port;
  return out;
}

}  // namespace http
