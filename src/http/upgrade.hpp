#pragma once
// Handing a connection over to a WebSocket: only the socket module includes this.
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <expected>
#include <memory>

#include "http/server_name.hpp"

namespace http {

class Context;

struct UpgradeSocket {
  boost::beast::tcp_stream stream;
  boost::beast::http::request<boost::beast::http::string_body> request;
  // The socket's place under the cap on upgraded sockets: to be kept as long as the
  // socket is open.
  std::shared_ptr<void> slot;
};

enum class UpgradeRefusal {
  NotUpgrade,     // not a WebSocket handshake
  TooManySockets  // the cap on upgraded sockets is reached
};

// For a WebSocket upgrade request: the connection and a copy of the request, to be
// accepted by the caller; the engine sends no answer and never touches the socket
// again. Otherwise the refusal, and the handler answers as usual.
std::expected<UpgradeSocket, UpgradeRefusal> TakeUpgrade(Context& ctx);

}  // namespace http
