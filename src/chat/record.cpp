#include "chat/record.hpp"

#include <boost/asio/thread_pool.hpp>
#include <optional>
#include <utility>

#include "chat/relay.hpp"
#include "chat/services.hpp"
#include "chat/tokens.hpp"
#include "core/app_server.hpp"
#include "logger/logger.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/records.hpp"
#include "types/chat_session.hpp"
#include "utils/off_thread.hpp"
#include "utils/utf8.hpp"

namespace chat {

namespace {

constexpr size_t kTitleCodePoints = 30;
// The server's error number for an insert that collides with a unique key.
constexpr unsigned kDuplicateEntry = 1062;

boost::asio::thread_pool& countingThreads() {
  static boost::asio::thread_pool threads(2);
  return threads;
}

int64_t countTokens(std::string_view text, std::string_view model) {
  auto count = CalcTokens(text, model);
  if (count) return *count;
  LOG_ERROR(count.error());
  return 0;
}

// One stored side of an exchange, with its own token count and time.
model::HistoryMessage historyRow(const Exchange& exchange, std::string_view type,
                                 std::string_view icon, const std::string& content,
                                 model::Time at) {
  model::HistoryMessage row;
  row.UserId = exchange.user.Id;
  row.ChatId = exchange.session.ChatId;
  row.RoleId = exchange.role.Id;
  row.Type = type;
  row.Icon = icon;
  row.Tokens = countTokens(content, exchange.session.Model);
  row.Content = content;
  row.CreatedAt = row.UpdatedAt = at;
  return row;
}

}  // namespace

std::string chatTitle(std::string_view prompt) {
  const size_t cut = utf8::OffsetOf(prompt, kTitleCodePoints);
  if (cut == prompt.size()) return std::string(prompt);
  return std::string(prompt.substr(0, cut)) + "...";
}

boost::asio::awaitable<std::expected<void, std::string>> recordExchange(const Services& services,
                                                                        const Exchange& exchange,
                                                                        const Answer& answer) {
  const auto& session = exchange.session;
  const auto& user = exchange.user;

  types::Message reply = answer.message;
  for (const auto& piece : answer.contents) reply.Content += piece;
  if (reply.Role.empty()) reply.Role = "assistant";

  // Counted before the transaction begins, so that it holds its connection only briefly, and
  // off the I/O thread: a long prompt takes seconds to count.
  std::optional<model::HistoryMessage> prompt_row, reply_row;
  if (user.ChatConfig.EnableHistory) {
    auto rows =
        co_await utils::RunOffThread<std::pair<model::HistoryMessage, model::HistoryMessage>>(
            countingThreads(), [&] {
              return std::pair{historyRow(exchange, "prompt", user.Avatar, exchange.prompt,
                                          exchange.prompt_time),
                               historyRow(exchange, "reply", exchange.role.Icon, reply.Content,
                                          answer.reply_time)};
            });
    prompt_row = std::move(rows.first);
    reply_row = std::move(rows.second);
  }
  model::ChatItem item;
  item.ChatId = session.ChatId;
  item.UserId = session.UserId;
  item.RoleId = exchange.role.Id;
  item.Model = session.Model;
  item.Title = chatTitle(exchange.prompt);

  auto tx = co_await services.db.Begin();
  if (!tx) co_return std::unexpected("failed to record the exchange: " + tx.error().message);
  // Leaving early drops the transaction, which rolls it back.
  if (prompt_row) {
    if (auto saved = co_await tx->Create(*prompt_row); !saved)
      co_return std::unexpected("failed to save prompt history message: " + saved.error().message);
    if (auto saved = co_await tx->Create(*reply_row); !saved)
      co_return std::unexpected("failed to save reply history message: " + saved.error().message);
  }
  // An existing entry stays as it is; one made by a prompt on another socket since the
  // read is as good as ours.
  if (auto made = co_await tx->FirstOrCreate(item, "chat_id = ?", {session.ChatId});
      !made && made.error().code != kDuplicateEntry)
    co_return std::unexpected("failed to create the chat entry: " + made.error().message);
  if (auto committed = co_await tx->Commit(); !committed)
    co_return std::unexpected("failed to record the exchange: " + committed.error().message);

  if (user.ChatConfig.EnableContext) {
    std::vector<types::Message> context = exchange.context;
    types::Message asked;
    asked.Role = "user";
    asked.Content = exchange.prompt;
    context.push_back(std::move(asked));
    context.push_back(std::move(reply));
    services.app.Chats.StoreContext({session.UserId, session.ChatId}, std::move(context));
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace chat
