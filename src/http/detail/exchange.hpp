#pragma once
// The Beast side of one request: engine sources only.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/trusted_proxies.hpp"

namespace http::detail {

namespace bhttp = boost::beast::http;

class SocketSlots;

struct Exchange {
  bhttp::request<bhttp::string_body> request;
  bhttp::response<bhttp::string_body> response;
  boost::asio::ip::tcp::endpoint peer;
  boost::asio::ip::tcp::socket* socket = nullptr;
  const TrustedProxies* trusted = nullptr;  // whose forwarding headers count; none without
  const SocketSlots* sockets = nullptr;     // the cap on upgraded sockets; none without
  bool upgraded = false;                    // the socket was handed over; the engine lets it be
};

}  // namespace http::detail
