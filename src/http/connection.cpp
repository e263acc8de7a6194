#include "http/detail/connection.hpp"

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.hpp"
#include "http/detail/core.hpp"
#include "http/detail/exchange.hpp"
#include "http/detail/framing.hpp"
#include "http/detail/response_head.hpp"
#include "logger/logger.hpp"
#include "metrics/metrics.hpp"

namespace http::detail {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Parser = bhttp::request_parser<bhttp::string_body>;
using boost::system::error_code;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Request line and headers together; long prompts travel in the query string.
constexpr std::uint32_t kHeaderLimit = 1024 * 1024;

// Bodies up to this size are copied behind the head rather than sent from where they are.
constexpr std::size_t kJoinedBodyLimit = 2048;
// What the reused head buffer may keep between requests of an idle connection.
constexpr std::size_t kHeadKeep = 8192;

// The aborted and bad_descriptor cases also arise on this side, when CloseAll closes the socket
// under a waiting or running coroutine; partial_message is a peer that closed in mid-request.
bool PeerWentAway(const error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
         ec == asio::error::bad_descriptor || ec == bhttp::error::partial_message;
}

// The socket is non-blocking: every step is tried at once, and only when the kernel
// has nothing to give or take yet does the coroutine wait. A busy connection thus
// rarely goes through the scheduler. The waiting halves live in their own frames,
// which the fast path never allocates.

template <class Step>
asio::awaitable<error_code> WaitAndRead(Connection& conn, Step step) {
  // Readiness promises some bytes, not a whole message, so the step may report would_block many
  // times. The parser keeps its progress between the tries.
  for (;;) {
    if (auto wait_ec = co_await conn.Ready(tcp::socket::wait_read)) co_return wait_ec;
    error_code ec;
    step(ec);
    if (ec != asio::error::would_block) co_return ec;
  }
}

// Sends what write_some left of head and body, within the connection's deadline.
asio::awaitable<error_code> WriteRest(Connection& conn, std::string_view head,
                                      std::string_view body, std::size_t sent) {
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
  // Skips what is already out. With a head of 200 bytes and sent at 250, the head buffer becomes
  // empty and the body goes on from its byte 50.
  if (sent < head.size()) {
    buffers[0] = asio::buffer(head.substr(sent));
  } else {
    buffers[0] = asio::const_buffer();
    buffers[1] = asio::buffer(body.substr(sent - head.size()));
  }
  // async_write has no time limit of its own; BeginWait arms the timer that cancels the socket
  // once the deadline passes.
  if (conn.Passed()) co_return asio::error::timed_out;
  conn.BeginWait();
  auto [ec, n] = co_await asio::async_write(conn.socket, buffers, kTuple);
  conn.EndWait();
  // The timer's cancel shows up as operation_aborted, so the clock decides whether it is reported
  // as a timeout.
  if (ec && conn.Passed()) co_return asio::error::timed_out;
  co_return ec;
}

// Writes at once; true when the rest must be awaited with WriteRest.
bool TryWrite(tcp::socket& socket, std::string_view head, std::string_view body, std::size_t& sent,
              error_code& ec) {
  if (body.empty()) {
    sent = socket.write_some(asio::buffer(head), ec);
  } else {
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
    sent = socket.write_some(buffers, ec);
  }
  if (ec == asio::error::would_block) ec = {};
  return !ec && sent < head.size() + body.size();
}

asio::awaitable<error_code> WriteAll(Connection& conn, std::string_view head,
                                     std::string_view body) {
  std::size_t sent = 0;
  error_code ec;
  if (TryWrite(conn.socket, head, body, sent, ec)) ec = co_await WriteRest(conn, head, body, sent);
  co_return ec;
}

// The answer to a request that could not be read; the connection closes after it.
// A peer that went away or ran out of time gets none.
asio::awaitable<void> AnswerReadError(Connection& conn, const error_code& ec,
                                      std::chrono::milliseconds send_timeout) {
  if (PeerWentAway(ec) || ec == asio::error::timed_out) co_return;
  bhttp::response<bhttp::string_body> res;
  if (ec == bhttp::error::header_limit) {
    res.result(bhttp::status::request_header_fields_too_large);
    res.body() = "431 Request Header Fields Too Large";
  } else if (ec == bhttp::error::body_limit) {
    res.result(bhttp::status::payload_too_large);
    res.body() = "413 Request Entity Too Large";
  } else {
    res.result(bhttp::status::bad_request);
    res.body() = "400 Bad Request";
  }
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  std::string head;
  AppendResponseHead(head, res, res.body().size(), false);
  // The read may have used up most of its deadline, so the error answer gets a new one.
  conn.Deadline(send_timeout);
  co_await WriteAll(conn, head, res.body());
}

std::uint64_t BodyLimit(const Core& core, std::string_view target) {
  if (core.body_limits.empty()) return kDefaultBodyLimit;
  const auto path = target.substr(0, target.find('?'));
  auto it = core.body_limits.find(std::string(path));
  return it == core.body_limits.end() ? kDefaultBodyLimit : it->second;
}

std::uint64_t LargestBodyLimit(const Core& core) {
  std::uint64_t largest = kDefaultBodyLimit;
  for (const auto& [path, limit] : core.body_limits) largest = std::max(largest, limit);
  return largest;
}

bool ExpectsContinue(const Parser& parser) {
  auto it = parser.get().find(bhttp::field::expect);
  return it != parser.get().end() && boost::beast::iequals(it->value(), "100-continue");
}

}  // namespace

std::expected<uint64_t, Connections::Refusal> Connections::TryAdd(
    const std::shared_ptr<Connection>& c, std::size_t max, const std::string& client,
    std::size_t max_per_client) {
  std::lock_guard guard(lock_);
  if (open_.size() >= max) return std::unexpected(Refusal::AtCap);
  if (!client.empty()) {
    auto& held = per_client_[client];
    if (held >= max_per_client) {
      if (held == 0) per_client_.erase(client);
      return std::unexpected(Refusal::AtClientShare);
    }
    ++held;
  }
  uint64_t id = next_id_++;
  open_.emplace(id, Entry{c, client});
  metrics::HttpConnectionOpened();
  return id;
}

void Connections::Remove(uint64_t id) {
  std::lock_guard guard(lock_);
  auto it = open_.find(id);
  if (it == open_.end()) return;
  if (!it->second.client.empty()) {
    auto held = per_client_.find(it->second.client);
    if (held != per_client_.end() && --held->second == 0) per_client_.erase(held);
  }
  open_.erase(it);
  metrics::HttpConnectionClosed();
}

void Connections::CloseAll(std::function<void()> done) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard guard(lock_);
    for (auto& [id, entry] : open_)
      if (auto c = entry.connection.lock()) open.push_back(std::move(c));
  }
  if (open.empty()) {
    done();
    return;
  }
  auto remaining = std::make_shared<std::atomic<size_t>>(open.size());
  auto shared_done = std::make_shared<std::function<void()>>(std::move(done));
  for (auto& c : open) {
    asio::post(c->socket.get_executor(), [c, remaining, shared_done] {
      error_code ignored;
      c->socket.close(ignored);
      if (--*remaining == 0) (*shared_done)();
    });
  }
}

asio::awaitable<void> ServeConnection(std::shared_ptr<Connection> conn, const Core& core,
                                      Connections& registry) {
  auto& socket = conn->socket;
  const auto& limits = core.limits;
  error_code ignored;
  socket.non_blocking(true, ignored);
  boost::beast::flat_buffer buffer;
  std::string head;  // reused for every answer of the connection
  bool handed_over = false;
  // The first request is due within the read timeout of the accept.
  conn->Deadline(limits.read_timeout);
  bool idle = false;
  const std::uint64_t largest_body = LargestBodyLimit(core);
  try {
    for (;;) {
      Parser parser;
      parser.header_limit(kHeaderLimit);
      // The header's length is checked as it completes, before its path is known: the
      // largest any path allows, then the path's own below.
      parser.body_limit(largest_body);
      auto read_header = [&](error_code& e) { bhttp::read_header(socket, buffer, parser, e); };
      error_code ec;
      // Nothing left over from the last request: the next one has most likely not come yet,
      // so it is waited for at once rather than first found missing.
      if (buffer.size() == 0)
        ec = asio::error::would_block;
      else
        read_header(ec);
      while (ec == asio::error::would_block) {
        // The header's own deadline runs from its first byte.
        if (idle && (buffer.size() > 0 || parser.got_some())) {
          idle = false;
          conn->Deadline(limits.read_timeout);
        }
        if (!(ec = conn->BeginRead())) {
          auto [read_ec, n] = co_await conn->Read(buffer);
          ec = conn->EndRead(buffer, read_ec, n);
        }
        if (ec) {
          // The peer's goodbye is told as the parser tells it.
          if (ec == asio::error::eof) read_header(ec);
          break;
        }
        read_header(ec);
      }
      if (!ec && !FramingIsExact(parser.get())) ec = bhttp::error::bad_transfer_encoding;
      // Two Host lines name two targets; which one a proxy in front went by is unknown.
      if (!ec && parser.get().count(bhttp::field::host) > 1) ec = bhttp::error::bad_field;
      if (!ec && !parser.is_done()) {
        const std::uint64_t allowed = BodyLimit(core, parser.get().target());
        if (parser.content_length() && *parser.content_length() > allowed)
          ec = bhttp::error::body_limit;
        parser.body_limit(allowed);
      }
      if (!ec && !parser.is_done()) {
        conn->Deadline(limits.read_timeout);
        if (ExpectsContinue(parser) &&
            co_await WriteAll(*conn, "HTTP/1.1 100 Continue\r\n\r\n", {}))
          break;
        auto read_body = [&](error_code& e) { bhttp::read(socket, buffer, parser, e); };
        read_body(ec);
        if (ec == asio::error::would_block) ec = co_await WaitAndRead(*conn, read_body);
      }
      if (ec) {
        co_await AnswerReadError(*conn, ec, limits.read_timeout);
        break;
      }

      Exchange ex;
      ex.request = parser.release();
      ex.peer = conn->peer;
      ex.socket = &socket;
      ex.trusted = &core.trusted_proxies;
      ex.sockets = &core.sockets;
      bool keep_alive = ex.request.version() >= 11 && ex.request.keep_alive();
      Context ctx(ex);
      co_await core.Dispatch(ctx);
      if (ex.upgraded) {
        handed_over = true;
        break;
      }

      auto& res = ex.response;
      res.result(ctx.StatusCode() ? ctx.StatusCode() : 200);
      res.version(ex.request.version() >= 11 ? 11 : 10);
      bool head_only = ex.request.method() == bhttp::verb::head;
      head.clear();
      AppendResponseHead(head, res, res.body().size(), keep_alive);
      std::string_view body = head_only ? std::string_view{} : std::string_view(res.body());
      // A small body goes behind the head in one buffer: a plain send, which the kernel
      // takes in for less than a message of two pieces.
      if (body.size() <= kJoinedBodyLimit) {
        head.append(body);
        body = {};
      }
      std::size_t sent = 0;
      error_code wec;
      // The sending's own deadline matters only once the socket cannot take it all at once.
      if (TryWrite(socket, head, body, sent, wec)) {
        conn->Deadline(limits.read_timeout);
        wec = co_await WriteRest(*conn, head, body, sent);
      }
      if (wec || !keep_alive) break;
      if (head.capacity() > kHeadKeep) std::string().swap(head);
      // Pipelined bytes already start the next request.
      idle = buffer.size() == 0;
      conn->Deadline(idle ? limits.idle_timeout : limits.read_timeout);
    }
  } catch (const std::exception& e) {
    LOG_ERRORF("http connection from {}: {}", conn->peer.address().to_string(), e.what());
  }
  conn->EndDeadlines();
  registry.Remove(conn->id);
  if (!handed_over) {
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
  }
}

}  // namespace http::detail
