/*
 * A blocking WebSocket client with which a test plays the browser. The constructor connects and
 * completes the handshake, and Read turns each message into a ChatFrame that records errors and
 * malformed content instead of throwing. All calls are synchronous on the caller's thread, so
 * nothing is received between reads. CloseFrame, WaitForDrop and Drop work on the TCP socket
 * beneath the WebSocket stream, to act out endings that an orderly close would hide.
 */
#include "support/chat_socket.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// The order of the checks matters: a failed read has no content, and a text frame is reported as
// such even if its JSON is right. Only "middle" shows its content, as in "middle:Hello"; a start
// frame is just "start".
std::string ChatFrame::Short() const {
  if (!ok) return "error:" + error;
  if (!binary) return "text-frame:" + raw;
  if (type == "middle") return "middle:" + content;
  return type;
}

struct ChatSocket::Impl {
  // Declared before ws, which is built on it and must be destroyed first.
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  size_t pongs = 0;
};

ChatSocket::ChatSocket(uint16_t port, const std::string& target, const HeaderList& headers,
                       std::chrono::milliseconds read_limit)
    : impl_(std::make_unique<Impl>()) {
  auto& socket = impl_->ws.next_layer();
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  timeval limit{};
  // 1500 ms becomes 1 second and 500000 microseconds; the microsecond part has to stay below one
  // million.
  limit.tv_sec = read_limit.count() / 1000;
  limit.tv_usec = (read_limit.count() % 1000) * 1000;
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // The decorator runs while the handshake request is built, so it must be set before handshake is
  // called. It keeps its own copy of the headers.
  impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  impl_->ws.read_message_max(64 * 1024 * 1024);
  // Called from within reads, so a pong is counted once a later Read comes across it, not when
  // Ping returns. The raw pointer is good because the stream lives inside the Impl it points to.
  impl_->ws.control_callback([impl = impl_.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) ++impl->pongs;
  });
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), target);
}

ChatSocket::~ChatSocket() { Drop(); }

// The parts are joined without escaping, so callers pass text that is already fit for a query
// string.
std::string ChatSocket::Target(const std::string& session_id, const std::string& chat_id,
                               const std::string& role_id, const std::string& model) {
  return "/api/chat/new?sessionId=" + session_id + "&chatId=" + chat_id + "&roleId=" + role_id +
         "&model=" + model;
}

void ChatSocket::Send(const std::string& prompt) {
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(prompt));
}

ChatFrame ChatSocket::Read() {
  ChatFrame frame;
  beast::flat_buffer buffer;
  beast::error_code ec;
  impl_->ws.read(buffer, ec);
  if (ec) {
    frame.error = ec.message();
    frame.closed = ec == websocket::error::closed;
    return frame;
  }
  frame.ok = true;
  frame.binary = impl_->ws.got_binary();
  frame.raw = beast::buffers_to_string(buffer.data());
  // With false as the last argument, bad JSON yields a discarded value instead of an exception.
  // That is no object, so it ends up as "malformed".
  auto doc = nlohmann::json::parse(frame.raw, nullptr, false);
  // Exactly two string members are accepted. Parsing loses their order, so the raw text is checked
  // as well to make sure that type comes first.
  if (doc.is_object() && doc.size() == 2 && doc.contains("type") && doc["type"].is_string() &&
      doc.contains("content") && doc["content"].is_string() &&
      frame.raw.starts_with("{\"type\":")) {
    frame.type = doc["type"].get<std::string>();
    frame.content = doc["content"].get<std::string>();
  } else {
    frame.type = "malformed";
    frame.content = frame.raw;
  }
  return frame;
}

// Returns fewer than n entries if a read fails; the last one then starts with "error:".
std::vector<std::string> ChatSocket::Read(size_t n) {
  std::vector<std::string> frames;
  while (frames.size() < n) {
    auto frame = Read();
    frames.push_back(frame.Short());
    if (!frame.ok) break;
  }
  return frames;
}

std::vector<std::string> ChatSocket::ReadThroughEnd(size_t n) {
  std::vector<std::string> frames;
  // Counts end frames, not messages: n = 2 collects all six frames of a double failure notice. A
  // failed read also stops the loop, since no further end could arrive.
  for (size_t ends = 0; ends < n;) {
    auto frame = Read();
    frames.push_back(frame.Short());
    if (!frame.ok) break;
    if (frame.type == "end") ++ends;
  }
  return frames;
}

void ChatSocket::Ping() { impl_->ws.ping({}); }

size_t ChatSocket::Pongs() const { return impl_->pongs; }

void ChatSocket::CloseFrame() {
  // Written by hand: the library's close would wait for the answer.
  const unsigned char frame[] = {0x88, 0x82, 0, 0, 0, 0, 0x03, 0xe8};  // masked, code 1000
  asio::write(impl_->ws.next_layer(), asio::buffer(frame));
}

// Discards raw bytes until the connection is gone, including frames still on their way, so Read is
// of no use afterwards. An orderly shutdown gives "eof"; a reset gives the system's message.
std::string ChatSocket::WaitForDrop() {
  char buf[4096];
  for (;;) {
    beast::error_code ec;
    impl_->ws.next_layer().read_some(asio::buffer(buf), ec);
    if (ec == asio::error::eof) return "eof";
    if (ec) return ec.message();
  }
}

// Cuts the connection without a close frame. Errors are ignored, so the destructor can call it
// again after a test already has.
void ChatSocket::Drop() {
  beast::error_code ignored;
  impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  impl_->ws.next_layer().close(ignored);
}

}  // namespace testkit
