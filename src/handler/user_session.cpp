#include <string>

#include "handler/resp.hpp"
#include "handler/session_keys.hpp"
#include "handler/user_handler.hpp"
#include "http/session.hpp"
#include "logger/logger.hpp"

namespace handler {

boost::asio::awaitable<void> UserHandler::Logout(http::Context& ctx) {
  const std::string session_id(ctx.Header(kSessionIdHeader));
  auto& session = ctx.GetSession();
  session.Delete(kSessionUserId);
  if (auto saved = session.Save(); !saved) LOG_ERROR("Error for save session: ", saved.error());

  // The session's sockets are handed out under the lock and closed outside it.
  if (!session_id.empty())
    for (auto& client : registry.EndSession(session_id)) client->Close();
  resp::SUCCESS(ctx);
  co_return;
}

boost::asio::awaitable<void> UserHandler::Session(http::Context& ctx) {
  const std::string session_id(ctx.Header(kSessionIdHeader));
  auto entry = registry.FindSession(session_id);
  // A session id is only good from the address that logged in with it.
  if (entry && entry->ClientIP == ctx.ClientIP()) {
    resp::SUCCESS(ctx, *entry);
  } else {
    resp::NotAuth(ctx);
  }
  co_return;
}

}  // namespace handler
