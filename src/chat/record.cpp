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
// The server's error number for an insert that collides with a unique key.
constexpr unsigned kDuplicateEntry = 1062;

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

// One stored side of an exchange, with its own token count, search tokens and time (and the
// model, for the answer). The row holds the text only for its insert: see RecordExchange.
model::HistoryWrite HistoryRow(const Exchange& exchange, std::string_view type,
                               std::string_view icon, std::string content, model::Time at) {
  model::HistoryWrite row;
  row.UserId = exchange.user.Id;
  row.ChatId = exchange.session.ChatId;
  row.RoleId = exchange.role.Id;
  row.Type = type;
  row.Icon = icon;
  row.Tokens = CountTokens(content, exchange.session.Model);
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
              HistoryRow(exchange, "prompt", user.Avatar, std::move(prompt), exchange.prompt_time),
              HistoryRow(exchange, "reply", exchange.role.Icon, std::move(reply.Content),
                         answer.reply_time)};
        });
    prompt_row = std::move(rows.first);
    reply_row = std::move(rows.second);
  }

  // One job on a database thread: the connection is held only while the statements run.
  std::string failure;  // what the body saw go wrong, if it did
  WrittenRows written;
  written.chat_id = session.ChatId;
  written.user_id = session.UserId;
  written.call_token = exchange.call_token;
  bool committing = false;  // the body went through: a failure from here on is the COMMIT's
  auto recorded = co_await services.db.InTransaction(
      [&](store::InlineTx& tx) -> boost::asio::awaitable<store::Result<void>> {
        auto fail = [&](std::string_view what, store::DbError error) {
          failure = std::string(what) + error.message;
          return std::unexpected(std::move(error));
        };
        if (prompt_row) {
          if (auto saved = co_await tx.Create(*prompt_row); !saved)
            co_return fail("failed to save prompt history message: ", std::move(saved.error()));
          written.prompt_id = prompt_row->Id;
          if (auto saved = co_await tx.Create(*reply_row); !saved)
            co_return fail("failed to save reply history message: ", std::move(saved.error()));
          written.reply_id = reply_row->Id;
        }
        // An existing entry stays as it is; one made by a prompt on another socket since
        // the read is as good as ours.
        auto made = co_await tx.FirstOrCreate(item, "chat_id = ?", {session.ChatId});
        if (!made && made.error().code != kDuplicateEntry)
          co_return fail("failed to create the chat entry: ", std::move(made.error()));
        if (made && *made) written.item_id = item.Id;
        if (auto kept = co_await KeepCall(tx, exchange.call_token); !kept)
          co_return fail("failed to keep the call: ", std::move(kept.error()));
        committing = true;
        co_return store::Result<void>{};
      });
  if (!recorded && committing) {
    // The rows went in and the COMMIT was sent; its answer did not come back.
    LOG_WARN("the recording of chat ", session.ChatId,
             " was committed without an answer: ", recorded.error().message);
    auto took = co_await CallKept(services.db, exchange.call_token);
    if (took && *took) {
      LOG_INFO("the recording of chat ", session.ChatId, " was stored after all");
      recorded = {};
    } else if (!took) {
      co_await RemoveLater(exchange.lasting_db, written);
      failure = "the recording's commit is unconfirmed: " + took.error();
    }
  }
  if (!recorded) {
    if (failure.empty()) failure = "failed to record the exchange: " + recorded.error().message;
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
