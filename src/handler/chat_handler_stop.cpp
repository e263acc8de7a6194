#include <vector>

#include "handler/admin_mark.hpp"
#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "logger/logger.hpp"
#include "shared_state/shared_state.hpp"
#include "store/mysql/mysql.hpp"

namespace handler {

boost::asio::awaitable<void> ChatHandler::StopGenerate(http::Context& ctx) {
  // Only the user whose socket runs the prompt (or the administrator) may stop it; the
  // answer is the same either way. This instance stops its own prompts at once, whatever
  // becomes of the signal to the others.
  const std::string chat_id = param::GetTrim(ctx, "chat_id");
  std::optional<shared_state::Signal> signal;
  if (IsAdmin(ctx)) {
    signal = shared_state::Signal::StopEveryUsersChat(chat_id);
  } else if (auto user = co_await GetLoginUser(ctx, *db_)) {
    signal = shared_state::Signal::StopChat({user->Id, chat_id});
  }
  if (signal) {
    if (auto sent = co_await shared_.signals->Send(std::move(*signal)); !sent)
      LOG_ERROR("other instances not told of the stop: ", sent.error());
  }
  resp::SUCCESS(ctx, "Success");
}

}  // namespace handler
