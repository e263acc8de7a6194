#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <exception>

#include "chat/chat_service.hpp"
#include "chat/ws_client.hpp"
#include "handler/chat_handler.hpp"
#include "handler/param.hpp"
#include "handler/session_keys.hpp"
#include "http/session.hpp"
#include "http/upgrade.hpp"
#include "logger/logger.hpp"

namespace handler {

namespace {

namespace websocket = boost::beast::websocket;

// The user of the login cookie; 0 without one.
uint64_t CookieUser(http::Context& ctx) {
  const std::string* value = ctx.HasSession() ? ctx.GetSession().Get(kSessionUserId) : nullptr;
  if (value == nullptr) return 0;
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), id);
  return ec == std::errc() && end == value->data() + value->size() ? id : 0;
}

}  // namespace

boost::asio::awaitable<void> ChatHandler::ChatHandle(http::Context& ctx) {
  auto upgrade = http::TakeUpgrade(ctx);
  if (!upgrade) {
    if (upgrade.error() == http::UpgradeRefusal::TooManySockets) {
      LOG_WARN("websocket upgrade refused: the server holds as many sockets as it may");
      ctx.Data(503, "text/plain; charset=utf-8", "Service Unavailable\n");
      co_return;
    }
    LOG_ERROR("websocket upgrade failed: not a WebSocket handshake request");
    ctx.Data(400, "text/plain; charset=utf-8", "Bad Request\n");
    co_return;
  }
  // The socket goes on by itself: the connection's request, buffers and filters are let
  // go now rather than held while the handshake and the lookups wait.
  chat::SocketRequest ask{.session_id = param::GetTrim(ctx, "sessionId"),
                          .chat_id = param::GetTrim(ctx, "chatId"),
                          .model = param::GetTrim(ctx, "model"),
                          .role_id = param::GetInt(ctx, "roleId", 0),
                          .cookie_user = CookieUser(ctx),
                          .remote = ctx.RemoteAddr()};
  auto executor = upgrade->stream.get_executor();
  boost::asio::co_spawn(executor, OpenChatSocket(std::move(*upgrade), std::move(ask)),
                        boost::asio::detached);
}

boost::asio::awaitable<void> ChatHandler::OpenChatSocket(http::UpgradeSocket upgrade,
                                                         chat::SocketRequest ask) {
  try {
    co_await ServeSocket(std::move(upgrade), std::move(ask));
  } catch (const std::exception& e) {
    // Past the hand-over nothing else catches it.
    LOG_ERROR("chat socket failed: ", e.what());
  }
}

boost::asio::awaitable<void> ChatHandler::ServeSocket(http::UpgradeSocket upgrade,
                                                      chat::SocketRequest ask) {
  // The handshake, the idle pings and the close all have their deadlines here, on the
  // bare socket: a deadline of the connection would cut an idle socket that answers.
  WsClient::Stream ws(upgrade.stream.release_socket());
  ws.set_option(socket_timeouts_);
  // Every origin is accepted. The library names itself unless a Server value is set, so
  // the one every other answer carries is.
  ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(boost::beast::http::field::server, http::kServerName);
  }));
  {
    // Let go of the request's fields once it is answered.
    auto request = std::move(upgrade.request);
    auto [accept_error] =
        co_await ws.async_accept(request, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (accept_error) {
      LOG_ERROR("websocket upgrade failed: ", accept_error.message());
      co_return;
    }
  }
  // The engine runs each connection's context on one thread.
  auto client = NewWsClient(std::move(ws), WsClient::Threads::One);
  client->KeepWhileOpen(std::move(upgrade.slot));
  co_await service_.OpenSocket(std::move(client), std::move(ask),
                               socket_timeouts_.handshake_timeout);
}

}  // namespace handler
