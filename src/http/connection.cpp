#include "http/detail/connection.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <string_view>
#include <tuple>
#include <vector>

#include "http/context.hpp"
#include "http/detail/core.hpp"
#include "http/detail/date.hpp"
#include "http/detail/exchange.hpp"
#include "logger/logger.hpp"

namespace http::detail {
namespace {

namespace asio = boost::asio;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Request line and headers together; long prompts travel in the query string.
constexpr std::uint32_t kHeaderLimit = 1024 * 1024;

bool PeerWentAway(const boost::system::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
         ec == asio::error::bad_descriptor || ec == bhttp::error::partial_message;
}

// The answer to a request that could not be read; the connection closes after it.
asio::awaitable<void> AnswerReadError(asio::ip::tcp::socket& socket,
                                      const boost::system::error_code& ec) {
  if (PeerWentAway(ec)) co_return;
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
  res.set(bhttp::field::date, CurrentHttpDate());
  res.keep_alive(false);
  res.prepare_payload();
  co_await bhttp::async_write(socket, res, kTuple);
}

void Finish(Exchange& ex, const Context& ctx, bool keep_alive) {
  auto& res = ex.response;
  res.result(ctx.StatusCode() ? ctx.StatusCode() : 200);
  res.version(ex.request.version() >= 11 ? 11 : 10);
  res.set(bhttp::field::date, CurrentHttpDate());
  res.keep_alive(keep_alive);
  if (ex.request.method() == bhttp::verb::head) {
    auto length = res.body().size();
    res.body().clear();
    res.content_length(length);
  } else {
    res.prepare_payload();
  }
}

bool ExpectsContinue(const bhttp::request_parser<bhttp::string_body>& parser) {
  auto it = parser.get().find(bhttp::field::expect);
  return it != parser.get().end() && boost::beast::iequals(it->value(), "100-continue");
}

}  // namespace

uint64_t Connections::Add(const std::shared_ptr<Connection>& c) {
  std::lock_guard guard(lock_);
  uint64_t id = next_id_++;
  open_.emplace(id, c);
  return id;
}

void Connections::Remove(uint64_t id) {
  std::lock_guard guard(lock_);
  open_.erase(id);
}

void Connections::CloseAll(std::function<void()> done) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard guard(lock_);
    for (auto& [id, weak] : open_)
      if (auto c = weak.lock()) open.push_back(std::move(c));
  }
  if (open.empty()) {
    done();
    return;
  }
  auto remaining = std::make_shared<std::atomic<size_t>>(open.size());
  auto shared_done = std::make_shared<std::function<void()>>(std::move(done));
  for (auto& c : open) {
    asio::post(c->socket.get_executor(), [c, remaining, shared_done] {
      boost::system::error_code ignored;
      c->socket.close(ignored);
      if (--*remaining == 0) (*shared_done)();
    });
  }
}

asio::awaitable<void> ServeConnection(std::shared_ptr<Connection> conn, const Core& core,
                                      Connections& registry) {
  auto& socket = conn->socket;
  boost::beast::flat_buffer buffer;
  bool handed_over = false;
  try {
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(kHeaderLimit);
      auto [ec, n] = co_await bhttp::async_read_header(socket, buffer, parser, kTuple);
      if (!ec && !parser.is_done()) {
        if (ExpectsContinue(parser)) {
          bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, 11};
          auto [wec, wn] = co_await bhttp::async_write(socket, go_on, kTuple);
          if (wec) break;
        }
        std::tie(ec, n) = co_await bhttp::async_read(socket, buffer, parser, kTuple);
      }
      if (ec) {
        co_await AnswerReadError(socket, ec);
        break;
      }

      Exchange ex;
      ex.request = parser.release();
      ex.peer = conn->peer;
      ex.socket = &socket;
      bool keep_alive = ex.request.version() >= 11 && ex.request.keep_alive();
      Context ctx(ex);
      co_await core.Dispatch(ctx);
      if (ex.upgraded) {
        handed_over = true;
        break;
      }
      Finish(ex, ctx, keep_alive);
      auto [wec, wn] = co_await bhttp::async_write(socket, ex.response, kTuple);
      if (wec || !keep_alive) break;
    }
  } catch (const std::exception& e) {
    LOG_ERRORF("http connection from {}: {}", conn->peer.address().to_string(), e.what());
  }
  registry.Remove(conn->id);
  if (!handed_over) {
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
  }
}

}  // namespace http::detail
