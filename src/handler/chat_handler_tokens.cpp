#include <vector>

#include "chat/tokens.hpp"
#include "handler/admin_mark.hpp"
#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "store/mysql/mysql.hpp"
#include "utils/param/param.hpp"
#include "utils/resp/resp.hpp"

namespace handler {

boost::asio::awaitable<void> ChatHandler::Tokens(http::Context& ctx) {
  // The text is counted exactly as it will be sent, blanks included.
  const std::string text = ctx.Query("text").value_or("");
  const std::string model = param::GetTrim(ctx, "model");
  auto count = chat::CalcTokens(text, model);
  if (!count)
    resp::ERROR(ctx, count.error());
  else
    resp::SUCCESS(ctx, *count);
  co_return;
}

boost::asio::awaitable<void> ChatHandler::StopGenerate(http::Context& ctx) {
  // Only the user whose socket runs the prompt (or the administrator) may stop it; the
  // answer is the same either way. Taken out under the lock, fired outside it.
  const std::string chat_id = param::GetTrim(ctx, "chat_id");
  std::vector<chat::CancelFunc> cancels;
  if (IsAdmin(ctx)) {
    cancels = app.Chats.StopPromptsOfEveryUser(chat_id);
  } else if (auto user = co_await GetLoginUser(ctx, *db)) {
    cancels = app.Chats.StopPrompts({user->Id, chat_id});
  }
  for (auto& cancel : cancels) cancel();
  resp::SUCCESS(ctx, "Success");
}

}  // namespace handler
