#include "chat/tokens.hpp"
#include "handler/chat_handler.hpp"
#include "store/mysql/mysql.hpp"
#include "utils/admin.hpp"
#include "utils/login_user.hpp"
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
  std::optional<uint64_t> owner;
  if (!utils::IsAdmin(ctx)) {
    auto user = co_await utils::GetLoginUser(ctx, *db);
    owner = user ? user->Id : 0;
  }
  if (!owner || *owner != 0) {
    if (auto cancel = app.TakeCancelFunc(chat_id, owner)) cancel();
  }
  resp::SUCCESS(ctx, "Success");
}

}  // namespace handler
