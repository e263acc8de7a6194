#include "chat/chat_service.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "chat/notices.hpp"
#include "chat/read_loop.hpp"
#include "chat/registry.hpp"
#include "chat/reply.hpp"
#include "chat/services.hpp"
#include "chat/upstream/client.hpp"
#include "chat/upstream_models.hpp"
#include "chat/ws_client.hpp"
#include "logger/logger.hpp"
#include "store/mysql/mysql.hpp"

namespace chat {
namespace {

// Tells the user why, if there is something to tell, then closes with a normal close
// frame; nothing was registered for the socket.
boost::asio::awaitable<void> TurnAway(WsClient& client, std::string_view notice,
                                      std::chrono::steady_clock::duration close_timeout) {
  if (!notice.empty()) co_await replyMessage(client, notice);
  co_await client.CloseNormal(close_timeout);
}

}  // namespace

ChatService::ChatService(Parts parts, FindSession sessions, Deadlines upstream_deadlines)
    : parts_(parts),
      sessions_(std::move(sessions)),
      upstream_(NewUpstreamClient(upstream_deadlines)) {}

ChatService::~ChatService() = default;

boost::asio::awaitable<void> ChatService::OpenSocket(
    std::shared_ptr<WsClient> client, SocketRequest request,
    std::chrono::steady_clock::duration close_timeout) {
  const std::string& session_id = request.session_id;
  const std::string& chat_id = request.chat_id;

  auto found = co_await sessions_(session_id);
  if (!found) {
    LOG_ERROR("chat session not read: ", found.error());
    co_await TurnAway(*client, notice::kSessionsUnavailable, close_timeout);
    co_return;
  }
  auto& login = *found;
  if (!login) {
    LOG_INFO("用户未登录");
    co_await TurnAway(*client, {}, close_timeout);
    co_return;
  }
  // A session id opens a socket only for the user who is logged in with it.
  if (login->UserId != request.cookie_user) {
    LOG_WARN("session of another user refused for ", logger::Excerpt(login->Username));
    co_await TurnAway(*client, {}, close_timeout);
    co_return;
  }

  // An existing chat keeps its role and model; another user's chat is not opened.
  auto chat = co_await parts_.db.First<model::ChatItem>("chat_id = ?", {chat_id});
  if (!chat && !chat.error().not_found) {
    // Without the row it is unknown whose chat this is: nothing may be recorded into it.
    LOG_ERROR("chat not read: ", chat.error().message);
    co_await TurnAway(*client, notice::kDatabaseUnavailable, close_timeout);
    co_return;
  }
  if (chat) {
    if (chat->UserId != login->UserId) {
      LOG_WARN("chat ", logger::Excerpt(chat_id), " of another user refused for ",
               logger::Excerpt(login->Username));
      co_await TurnAway(*client, notice::kForeignChat, close_timeout);
      co_return;
    }
    request.model = chat->Model;
    request.role_id = static_cast<int64_t>(chat->RoleId);
  }

  types::ChatSession session = *login;
  session.ChatId = chat_id;
  session.Model = request.model;
  LOG_INFOF("New websocket connected, IP: {}, Username: {}", request.remote,
            logger::Excerpt(session.Username));

  std::optional<model::ChatRole> role;
  if (request.role_id > 0) {
    auto found =
        co_await parts_.db.FirstById<model::ChatRole>(static_cast<uint64_t>(request.role_id));
    if (!found && !found.error().not_found) {
      LOG_ERROR("chat role not read: ", found.error().message);
      co_await TurnAway(*client, notice::kDatabaseUnavailable, close_timeout);
      co_return;
    }
    if (found) role = std::move(*found);
  }
  // A user's own role serves its owner only.
  if (!role || !role->Enable || (role->UserId != 0 && role->UserId != session.UserId)) {
    co_await TurnAway(*client, notice::kRoleUnavailable, close_timeout);
    co_return;
  }

  // Registered only while the session lasts: a logout since the lookup above ends it here.
  auto registration = parts_.chats.OpenSocket(session_id, {session.UserId, chat_id}, client);
  if (!registration) {
    if (registration.error() == Registry::Refusal::TooManySockets) {
      LOG_WARN("socket refused: ", logger::Excerpt(session.Username),
               " holds as many chat sockets as a user may");
      co_await TurnAway(*client, notice::kTooManySockets, close_timeout);
      co_return;
    }
    client->Close();
    co_return;
  }
  const Services services{parts_.chats, parts_.contexts, parts_.settings,
                          parts_.db,    *upstream_,      parts_.max_prompt_bytes};
  ReadPrompts(services, client, std::move(session), std::move(*role), std::move(*registration));
}

boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>>
ChatService::UpstreamModels() {
  co_return co_await ListUpstreamModels(parts_.db, parts_.settings, *upstream_);
}

Deadlines UpstreamDeadlines(const types::UpstreamConfig& config) {
  return {.connect = std::chrono::seconds(config.ConnectTimeout),
          .header = std::chrono::seconds(config.HeaderTimeout),
          .stall = std::chrono::seconds(config.StallTimeout)};
}

types::SignalReceiver SignalReceiverFor(Registry& chats) {
  return [&chats](const types::Signal& signal) {
    using Kind = types::Signal::Kind;
    std::vector<CancelFunc> cancels;
    switch (signal.kind) {
      case Kind::StopChat:
        cancels = chats.StopPrompts({signal.user, signal.chat});
        break;
      case Kind::StopEveryUsersChat:
        cancels = chats.StopPromptsOfEveryUser(signal.chat);
        break;
      case Kind::CloseSession:
        for (auto& client : chats.EndSession(signal.session)) client->Close();
        break;
    }
    // Taken out under the registry's lock, fired outside it.
    for (auto& cancel : cancels) cancel();
  };
}

}  // namespace chat
