#include <boost/describe/class.hpp>
#include <cstdint>

#include "chat/tokens.hpp"
#include "handler/chat_handler.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "http/bind.hpp"
#include "types/texts.hpp"
#include "utils/trim.hpp"

namespace handler {
namespace {

struct TokensAsk {
  std::string Text;
  std::string Model;
};
BOOST_DESCRIBE_STRUCT(TokensAsk, (), (Text, Model))

struct ChatLimits {
  int64_t MaxPromptBytes = 0;
};
BOOST_DESCRIBE_STRUCT(ChatLimits, (), (MaxPromptBytes))

void AnswerCount(http::Context& ctx, const std::string& text, const std::string& model) {
  auto count = chat::CalcTokens(text, model);
  if (!count)
    resp::ERROR(ctx, count.error());
  else
    resp::SUCCESS(ctx, *count);
}

}  // namespace

boost::asio::awaitable<void> ChatHandler::Tokens(http::Context& ctx) {
  // The text is counted exactly as it will be sent, blanks included.
  const std::string text = ctx.Query("text").value_or("");
  AnswerCount(ctx, text, param::GetTrim(ctx, "model"));
  co_return;
}

// The same count for a draft in the body, which keeps it out of addresses and their logs.
boost::asio::awaitable<void> ChatHandler::TokensOfBody(http::Context& ctx) {
  TokensAsk ask;
  if (!http::BindJSON(ctx, ask)) {
    resp::ERROR(ctx, types::text::kBadParams);
    co_return;
  }
  AnswerCount(ctx, ask.Text, std::string(utils::TrimSpace(ask.Model)));
  co_return;
}

boost::asio::awaitable<void> ChatHandler::Limits(http::Context& ctx) {
  resp::SUCCESS(ctx, ChatLimits{config_.Chat.MaxPromptBytes});
  co_return;
}

}  // namespace handler
