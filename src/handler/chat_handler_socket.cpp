#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <exception>
#include <optional>

#include "chat/notices.hpp"
#include "chat/read_loop.hpp"
#include "chat/reply.hpp"
#include "chat/ws_client.hpp"
#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/session_keys.hpp"
#include "http/session.hpp"
#include "http/upgrade.hpp"
#include "logger/logger.hpp"
#include "shared_state/shared_state.hpp"
#include "store/mysql/mysql.hpp"

namespace handler {

namespace {

namespace websocket = boost::beast::websocket;

// Tells the user why, if there is something to tell, then closes with a normal close
// frame; nothing was registered for the socket.
boost::asio::awaitable<void> TurnAway(std::shared_ptr<WsClient> client, std::string_view notice,
                                      const websocket::stream_base::timeout& limits) {
  if (!notice.empty()) co_await chat::replyMessage(*client, notice);
  co_await client->CloseNormal(limits.handshake_timeout);
}

// The user of the login cookie; 0 without one.
uint64_t CookieUser(http::Context& ctx) {
  const std::string* value = ctx.HasSession() ? ctx.GetSession().Get(kSessionUserId) : nullptr;
  if (value == nullptr) return 0;
  uint64_t id = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), id);
  return ec == std::errc() && end == value->data() + value->size() ? id : 0;
}

}  // namespace

// What the socket's request asked for, kept past the request itself.
struct ChatHandler::SocketAsk {
  std::string session_id;
  std::string chat_id;
  std::string model;
  int64_t role_id = 0;
  uint64_t cookie_user = 0;
  std::string remote;
};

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
  SocketAsk ask{.session_id = param::GetTrim(ctx, "sessionId"),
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
                                                         SocketAsk ask) {
  try {
    co_await ServeSocket(std::move(upgrade), std::move(ask));
  } catch (const std::exception& e) {
    // Past the hand-over nothing else catches it.
    LOG_ERROR("chat socket failed: ", e.what());
  }
}

boost::asio::awaitable<void> ChatHandler::ServeSocket(http::UpgradeSocket upgrade, SocketAsk ask) {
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

  const std::string& session_id = ask.session_id;
  const std::string& chat_id = ask.chat_id;
  std::string& model = ask.model;
  int64_t& role_id = ask.role_id;

  auto found = co_await shared_.sessions->Find(session_id);
  if (!found) {
    LOG_ERROR("chat session not read: ", found.error());
    co_await TurnAway(client, chat::notice::kSessionsUnavailable, socket_timeouts_);
    co_return;
  }
  auto& login = *found;
  if (!login) {
    LOG_INFO("用户未登录");
    co_await TurnAway(client, {}, socket_timeouts_);
    co_return;
  }
  // A session id opens a socket only for the user who is logged in with it.
  if (login->UserId != ask.cookie_user) {
    LOG_WARN("session of another user refused for ", logger::Excerpt(login->Username));
    co_await TurnAway(client, {}, socket_timeouts_);
    co_return;
  }

  // An existing chat keeps its role and model; another user's chat is not opened.
  auto chat = co_await db_->First<model::ChatItem>("chat_id = ?", {chat_id});
  if (!chat && !chat.error().not_found) {
    // Without the row it is unknown whose chat this is: nothing may be recorded into it.
    LOG_ERROR("chat not read: ", chat.error().message);
    co_await TurnAway(client, kDatabaseUnavailable, socket_timeouts_);
    co_return;
  }
  if (chat) {
    if (chat->UserId != login->UserId) {
      LOG_WARN("chat ", logger::Excerpt(chat_id), " of another user refused for ",
               logger::Excerpt(login->Username));
      co_await TurnAway(client, chat::notice::kForeignChat, socket_timeouts_);
      co_return;
    }
    model = chat->Model;
    role_id = static_cast<int64_t>(chat->RoleId);
  }

  types::ChatSession session = *login;
  session.ChatId = chat_id;
  session.Model = model;
  LOG_INFOF("New websocket connected, IP: {}, Username: {}", ask.remote,
            logger::Excerpt(session.Username));

  std::optional<model::ChatRole> role;
  if (role_id > 0) {
    auto found = co_await db_->FirstById<model::ChatRole>(static_cast<uint64_t>(role_id));
    if (!found && !found.error().not_found) {
      LOG_ERROR("chat role not read: ", found.error().message);
      co_await TurnAway(client, kDatabaseUnavailable, socket_timeouts_);
      co_return;
    }
    if (found) role = std::move(*found);
  }
  if (!role || !role->Enable) {
    co_await TurnAway(client, chat::notice::kRoleUnavailable, socket_timeouts_);
    co_return;
  }

  // Registered only while the session lasts: a logout since the lookup above ends it here.
  auto registration = registry_.OpenSocket(session_id, {session.UserId, chat_id}, client);
  if (!registration) {
    if (registration.error() == chat::Registry::Refusal::TooManySockets) {
      LOG_WARN("socket refused: ", logger::Excerpt(session.Username),
               " holds as many chat sockets as a user may");
      co_await TurnAway(client, chat::notice::kTooManySockets, socket_timeouts_);
      co_return;
    }
    client->Close();
    co_return;
  }
  const chat::Services services{registry_, *shared_.contexts, upstream_settings_, *db_, *upstream_};
  chat::ReadPrompts(services, client, std::move(session), std::move(*role),
                    std::move(*registration));
}

}  // namespace handler
