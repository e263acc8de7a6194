#include <string>

#include "handler/login_user.hpp"
#include "handler/resp.hpp"
#include "handler/session_keys.hpp"
#include "handler/user_handler.hpp"
#include "http/session.hpp"
#include "logger/logger.hpp"
#include "shared_state/shared_state.hpp"

namespace handler {

boost::asio::awaitable<void> UserHandler::Logout(http::Context& ctx) {
  const std::string session_id(ctx.Header(kSessionIdHeader));
  auto& session = ctx.GetSession();
  session.Delete(kSessionUserId);
  if (auto saved = session.Save(); !saved) LOG_ERROR("Error for save session: ", saved.error());

  if (!session_id.empty()) {
    // Removed first, so that no instance opens a socket under it once told to close them.
    // Without the shared state the sockets of this instance still close.
    if (auto removed = co_await shared_.sessions->Remove(session_id); !removed)
      LOG_ERROR("chat session not removed: ", removed.error());
    auto signal = shared_state::Signal::CloseSession(session_id);
    if (auto sent = co_await shared_.signals->Send(std::move(signal)); !sent)
      LOG_ERROR("other instances not told of the logout: ", sent.error());
  }
  resp::SUCCESS(ctx);
}

boost::asio::awaitable<void> UserHandler::Session(http::Context& ctx) {
  const std::string session_id(ctx.Header(kSessionIdHeader));
  auto entry = co_await shared_.sessions->Find(session_id);
  if (!entry) {
    LOG_ERROR("chat session not read: ", entry.error());
    resp::ERROR(ctx, kSessionsUnavailable);
    co_return;
  }
  // A session id is only good from the address that logged in with it.
  if (*entry && (*entry)->ClientIP == ctx.ClientIP()) {
    resp::SUCCESS(ctx, **entry);
  } else {
    resp::NotAuth(ctx);
  }
}

}  // namespace handler
