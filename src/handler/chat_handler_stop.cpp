#include <vector>

#include "handler/admin_mark.hpp"
#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "store/mysql/mysql.hpp"

namespace handler {

boost::asio::awaitable<void> ChatHandler::StopGenerate(http::Context& ctx) {
  // Only the user whose socket runs the prompt (or the administrator) may stop it; the
  // answer is the same either way. Taken out under the lock, fired outside it.
  const std::string chat_id = param::GetTrim(ctx, "chat_id");
  std::vector<chat::CancelFunc> cancels;
  if (IsAdmin(ctx)) {
    cancels = registry.StopPromptsOfEveryUser(chat_id);
  } else if (auto user = co_await GetLoginUser(ctx, *db)) {
    cancels = registry.StopPrompts({user->Id, chat_id});
  }
  for (auto& cancel : cancels) cancel();
  resp::SUCCESS(ctx, "Success");
}

}  // namespace handler
