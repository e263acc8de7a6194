#include "chat/record.hpp"

#include "chat/relay.hpp"
#include "chat/services.hpp"
#include "chat/tokens.hpp"
#include "core/app_server.hpp"
#include "core/types/chat_session.hpp"
#include "logger/logger.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/records.hpp"

// GCC 12 pairs Asio's coroutine-frame allocator with its operator delete once both are
// inlined and warns falsely; the pair is Asio's own and matches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace chat {

namespace {

constexpr size_t kTitleCodePoints = 30;

int64_t countTokens(std::string_view text, std::string_view model) {
  auto count = CalcTokens(text, model);
  if (count) return *count;
  LOG_ERROR(count.error());
  return 0;
}

}  // namespace

std::string chatTitle(std::string_view prompt) {
  size_t code_points = 0;
  for (size_t i = 0; i < prompt.size(); ++i) {
    // A lead byte starts the next code point.
    if ((static_cast<unsigned char>(prompt[i]) & 0xC0) == 0x80) continue;
    if (code_points == kTitleCodePoints) return std::string(prompt.substr(0, i)) + "...";
    ++code_points;
  }
  return std::string(prompt);
}

boost::asio::awaitable<std::expected<void, std::string>> recordExchange(const Services& services,
                                                                        const Exchange& exchange,
                                                                        const Answer& answer) {
  const auto& session = exchange.session;
  const auto& user = exchange.user;

  // Counted by the database, so that prompts of one user on several sockets all count.
  auto counted = co_await services.db.UpdateColumn<model::User>(
      "id = ?", {user.Id}, "calls", store::Expr{"calls - ?", {int64_t{1}}});
  if (!counted) co_return std::unexpected(std::move(counted.error().message));

  types::Message reply = answer.message;
  for (const auto& piece : answer.contents) reply.Content += piece;
  if (reply.Role.empty()) reply.Role = "assistant";

  if (user.ChatConfig.EnableContext) {
    std::vector<types::Message> context = exchange.context;
    types::Message asked;
    asked.Role = "user";
    asked.Content = exchange.prompt;
    context.push_back(std::move(asked));
    context.push_back(reply);
    services.app.SetChatContext(session.ChatId, std::move(context));
  }

  if (user.ChatConfig.EnableHistory) {
    model::HistoryMessage prompt_row;
    prompt_row.UserId = user.Id;
    prompt_row.ChatId = session.ChatId;
    prompt_row.RoleId = exchange.role.Id;
    prompt_row.Type = "prompt";
    prompt_row.Icon = user.Avatar;
    prompt_row.Tokens = countTokens(exchange.prompt, session.Model);
    prompt_row.Content = exchange.prompt;
    prompt_row.CreatedAt = prompt_row.UpdatedAt = exchange.prompt_time;
    if (auto saved = co_await services.db.Create(prompt_row); !saved)
      LOG_ERROR("failed to save prompt history message: ", saved.error().message);

    model::HistoryMessage reply_row;
    reply_row.UserId = user.Id;
    reply_row.ChatId = session.ChatId;
    reply_row.RoleId = exchange.role.Id;
    reply_row.Type = "reply";
    reply_row.Icon = exchange.role.Icon;
    reply_row.Tokens = countTokens(reply.Content, session.Model);
    reply_row.Content = reply.Content;
    reply_row.CreatedAt = reply_row.UpdatedAt = answer.reply_time;
    if (auto saved = co_await services.db.Create(reply_row); !saved)
      LOG_ERROR("failed to save reply history message: ", saved.error().message);
  }

  model::ChatItem item;
  item.ChatId = session.ChatId;
  item.UserId = session.UserId;
  item.RoleId = exchange.role.Id;
  item.Model = session.Model;
  item.Title = chatTitle(exchange.prompt);
  // An existing entry stays as it is; a failed insert only costs the list entry.
  if (auto made = co_await services.db.FirstOrCreate(item, "chat_id = ?", {session.ChatId}); !made)
    LOG_WARN("failed to create the chat entry: ", made.error().message);
  co_return std::expected<void, std::string>{};
}

}  // namespace chat
