#pragma once
// Handing a connection over to a WebSocket: only the socket module includes this.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>

#include "http/server_name.hpp"

namespace http {

class Context;

struct UpgradeSocket {
  boost::beast::tcp_stream stream;
  boost::beast::http::request<boost::beast::http::string_body> request;
};

// For a WebSocket upgrade request: the connection and a copy of the request, to be
// accepted by the caller; the engine sends no answer and never touches the socket
// again. For any other request nullopt, and the handler answers as usual.
std::optional<UpgradeSocket> TakeUpgrade(Context& ctx);

}  // namespace http
