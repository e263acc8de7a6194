#include "chat/tokens.hpp"
#include "handler/chat_handler.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"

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

}  // namespace handler
