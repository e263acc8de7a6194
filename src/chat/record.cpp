#include "chat/record.hpp"

#include <boost/asio/thread_pool.hpp>
#include <optional>
#include <utility>

#include "chat/call_quota.hpp"
#include "chat/commit_outcome.hpp"
#include "chat/conversation_store.hpp"
#include "chat/relay.hpp"
#include "chat/services.hpp"
#include "chat/tokens.hpp"
#include "logger/logger.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/records.hpp"
#include "text/search_tokens.hpp"
#include "text/utf8.hpp"
#include "types/chat_session.hpp"
#include "utils/off_thread.hpp"
#include "utils/thread_priority.hpp"

namespace chat {

namespace {

constexpr size_t kTitleCodePoints = 30;

constexpr size_t kCountingThreads = 2;
// A finished answer's count can wait; the pieces of the answers still streaming cannot.
constexpr int kCountingNice = 19;

struct Counting {
  Counting() { utils::LowerPriority(threads, kCountingThreads, kCountingNice); }
  boost::asio::thread_pool threads{kCountingThreads};
};

boost::asio::thread_pool& CountingThreads() {
  static Counting counting;
  return counting.threads;
}

int64_t CountTokens(std::string_view text, std::string_view model) {
  auto count = CalcTokens(text, model);
  if (count) return *count;
  LOG_ERROR(count.error());
  return 0;
}

// One stored side of an exchange, with its token count (the upstream's, where it reported
// one), search tokens and time (and the model, for the answer). The row holds the text only for
// its insert: see RecordExchange.
model::HistoryWrite HistoryRow(const Exchange& exchange, std::string_view type,
                               std::string_view icon, std::string content, model::Time at,
                               std::optional<int64_t> reported) {
  model::HistoryWrite row;
  row.UserId = exchange.user.Id;
  row.ChatId = exchange.session.ChatId;
  row.RoleId = exchange.role.Id;
  row.Type = type;
  row.Icon = icon;
  row.Tokens = reported ? *reported : CountTokens(content, exchange.session.Model);
  if (type == "reply") row.Model = exchange.session.Model;
  row.SearchText = search_text::IndexText(exchange.user.Id, content);
  row.Content = std::move(content);
  row.CreatedAt = row.UpdatedAt = at;
  return row;
}

// Runs f when the scope ends, however it ends.
template <class F>
struct AtExit {
  F f;
  ~AtExit() { f(); }
};

}  // namespace

std::string ChatTitle(std::string_view prompt) {
  const size_t cut = utf8::OffsetOf(prompt, kTitleCodePoints);
  if (cut == prompt.size()) return std::string(prompt);
  return std::string(prompt.substr(0, cut)) + "...";
}

boost::asio::awaitable<std::expected<void, std::string>> RecordExchange(const Services& services,
                                                                        Exchange& exchange,
                                                                        Answer answer) {
  const auto& session = exchange.session;
  const auto& user = exchange.user;
  std::string& prompt = exchange.sent.back().Content;

  types::Message reply = std::move(answer.message);
  reply.Content = std::move(answer.text);
  if (reply.Role.empty()) reply.Role = "assistant";

  model::ChatItem item;
  item.ChatId = session.ChatId;
  item.UserId = session.UserId;
  item.RoleId = exchange.role.Id;
  item.Model = session.Model;
  item.Title = ChatTitle(prompt);

  // The prompt and the answer are moved into their rows rather than copied, and moved back
  // once the rows are done with, on every path: a long prompt is held once.
  std::optional<model::HistoryWrite> prompt_row, reply_row;
  auto give_back = [&] {
    if (prompt_row) prompt = std::move(prompt_row->Content);
    if (reply_row) reply.Content = std::move(reply_row->Content);
    prompt_row.reset();
    reply_row.reset();
  };
  const AtExit given_back{give_back};
  if (user.ChatConfig.EnableHistory) {
    // Counted before the transaction begins, so that it holds its connection only briefly,
    // and off the I/O thread: a long prompt takes seconds to count.
    auto rows = co_await utils::RunOffThread<std::pair<model::HistoryWrite, model::HistoryWrite>>(
        CountingThreads(), [&] {
          return std::pair{
              HistoryRow(exchange, "prompt", user.Avatar, std::move(prompt), exchange.prompt_time,
                         answer.usage.prompt),
              HistoryRow(exchange, "reply", exchange.role.Icon, std::move(reply.Content),
                         answer.reply_time, answer.usage.reply)};
        });
    prompt_row = std::move(rows.first);
    reply_row = std::move(rows.second);
  }

  // One round trip: the rows, the chat entry and the call kept, in one transaction. The
  // ids of what it stores go to the call hold through the connection's own variables.
  store::Batch batch;
  batch.Begin();
  size_t prompt_at = 0, reply_at = 0;
  if (prompt_row) {
    prompt_at = batch.Create(*prompt_row);
    batch.Add("SET @quillon_prompt_id = LAST_INSERT_ID()");
    reply_at = batch.Create(*reply_row);
    batch.Add("SET @quillon_reply_id = LAST_INSERT_ID()");
  } else {
    batch.Add("SET @quillon_prompt_id = 0, @quillon_reply_id = 0");
  }
  // An existing entry stays as it is; one made by a prompt on another socket since is as
  // good as ours.
  const size_t item_at = batch.Create(item, " ON DUPLICATE KEY UPDATE `id` = `id`");
  batch.Add("SET @quillon_item_id = IF(ROW_COUNT() = 1, LAST_INSERT_ID(), 0)");
  const size_t kept_at = batch.Size();
  KeepCall(batch, exchange.call_token, "@quillon_prompt_id", "@quillon_reply_id",
           "@quillon_item_id");
  const size_t commit_at = batch.Commit();

  auto out = co_await services.db.RunBatch(std::move(batch));
  bool recorded = out.done.size() > commit_at;
  std::string failure;
  if (recorded) {
    if (out.done[kept_at].affected == 0)
      LOG_WARN("the call of a recorded answer was no longer held");
  } else if (out.lost) {
    // Cut off on the way: the call hold says whether it was stored.
    LOG_WARN("the recording of chat ", session.ChatId,
             " went without an answer: ", out.error->message);
    auto took = co_await CallKept(services.db, exchange.call_token);
    if (took && *took) {
      LOG_INFO("the recording of chat ", session.ChatId, " was stored after all");
      recorded = true;
    } else if (!took) {
      UnconfirmedRecording unconfirmed{session.ChatId, session.UserId, exchange.call_token};
      co_await RemoveLater(exchange.lasting_db, std::move(unconfirmed));
      failure = "the recording's commit is unconfirmed: " + took.error();
    }
  }
  if (!recorded) {
    if (failure.empty()) {
      const size_t failed_at = out.done.size();
      std::string_view what = "failed to record the exchange: ";
      if (prompt_row && failed_at == prompt_at) what = "failed to save prompt history message: ";
      if (prompt_row && failed_at == reply_at) what = "failed to save reply history message: ";
      if (failed_at == item_at) what = "failed to create the chat entry: ";
      if (failed_at == kept_at) what = "failed to keep the call: ";
      failure = std::string(what) + (out.error ? out.error->message : "no answer");
    }
    co_return std::unexpected(std::move(failure));
  }
  if (user.ChatConfig.EnableContext) {
    give_back();
    exchange.sent.push_back(std::move(reply));
    // The exchange is recorded: a context not kept is rebuilt from it next time.
    const types::ChatKey key{session.UserId, session.ChatId};
    auto stored = co_await services.contexts.Store(key, std::move(exchange.sent));
    if (!stored) LOG_WARN("context not kept: ", stored.error());
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace chat
