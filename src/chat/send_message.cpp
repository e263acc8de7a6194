#include "chat/send_message.hpp"

#include <exception>
#include <optional>
#include <string_view>

#include "chat/ask_upstream.hpp"
#include "chat/call_quota.hpp"
#include "chat/chat_settings.hpp"
#include "chat/context.hpp"
#include "chat/error_document.hpp"
#include "chat/notices.hpp"
#include "chat/record.hpp"
#include "chat/relay.hpp"
#include "chat/reply.hpp"
#include "chat/services.hpp"
#include "chat/upstream_settings.hpp"
#include "logger/logger.hpp"
#include "metrics/metrics.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/records.hpp"
#include "store/vo/view_of.hpp"
#include "types/chat_session.hpp"
#include "types/time.hpp"
#include "types/upstream.hpp"

namespace chat {

namespace {

using Ended = std::expected<void, std::string>;
using types::FailureCause;

// How one attempt at a prompt ended. sendMessage acts on it in one switch: the call taken
// for the prompt, what the user is told, the metrics and the reading task's log.
struct Ending {
  enum class Kind {
    Answered,  // recorded: the call stays taken
    Retry,     // the context was cut; the prompt starts over
    Failed,    // nothing recorded
  };
  Kind kind = Kind::Failed;
  FailureCause cause = FailureCause::Internal;
  // The user has heard of it already, from a notice of the failure's own; otherwise the
  // failure notices are owed, unless the user stopped the prompt.
  bool told = false;
  // For the reading task's log, which then sends no "end" frame; empty for a prompt that
  // ends in the ordinary way.
  std::string error;

  static Ending Answered() { return {Kind::Answered}; }
  static Ending Retry() { return {Kind::Retry}; }
  static Ending Failed(FailureCause cause, bool told, std::string error = {}) {
    return {Kind::Failed, cause, told, std::move(error)};
  }
};

struct Prompt {
  const types::ChatSession& session;
  const model::ChatRole& role;
  std::string& text;  // lent to the request while it is asked, and given back for a retry
  const vo::User& user;
  model::Time time;
  store::Mysql& lasting_db;  // outlives the prompt's turn
  const std::string& call_token;
  std::optional<ChosenKey> key;  // chosen with the call, for the first request
  // Found or rebuilt along with the start; nullopt: looked for when the context is on.
  std::optional<std::vector<types::Message>> context;
};

// The prompt travels in the request's last message rather than as a copy of its own: a
// long prompt is held once. What is left of it goes back to its owner when the exchange is
// done with it (nothing, once the context has kept it).
class LentPrompt {
 public:
  LentPrompt(std::string& owner, std::vector<types::Message>& messages)
      : owner_(owner), messages_(messages) {
    types::Message asked;
    asked.Role = "user";
    asked.Content = std::move(owner);
    messages_.push_back(std::move(asked));
  }
  ~LentPrompt() {
    if (!messages_.empty()) owner_ = std::move(messages_.back().Content);
  }
  LentPrompt(const LentPrompt&) = delete;
  LentPrompt& operator=(const LentPrompt&) = delete;

  const std::string& text() const { return messages_.back().Content; }

 private:
  std::string& owner_;
  std::vector<types::Message>& messages_;
};

// The notice of the first account check that refuses the prompt.
std::optional<std::string_view> AccountRefusal(const vo::User& user, int64_t now) {
  if (!user.Status) return notice::kDisabled;
  if (user.Calls < 1) return notice::kNoCalls;
  if (user.ExpiredTime > 0 && user.ExpiredTime <= now) return notice::kExpired;
  return std::nullopt;
}

size_t TextBytes(const std::vector<types::Message>& messages) {
  size_t bytes = 0;
  for (const auto& m : messages) bytes += m.Role.size() + m.Content.size();
  return bytes;
}

// From the context to the recorded answer or the notice of an error document.
boost::asio::awaitable<Ending> AnswerPrompt(const Services& services,
                                            std::shared_ptr<Cancellation> cancel, Prompt& prompt,
                                            WsClient& client) {
  const vo::User& user = prompt.user;
  types::ApiRequest request;
  request.Model = prompt.session.Model;
  request.Temperature = user.ChatConfig.Temperature;
  request.MaxTokens = user.ChatConfig.MaxTokens;
  request.Stream = true;
  if (user.ChatConfig.EnableContext) {
    if (prompt.context)
      request.Messages = std::move(*prompt.context);
    else
      request.Messages =
          co_await FindPromptContext(services, prompt.session.ChatId, user.Id, prompt.role);
    LOG_INFO("聊天上下文：", request.Messages.size(), " messages, ", TextBytes(request.Messages),
             " bytes");
  }
  // The messages as sent, the context and then the prompt: the same list becomes the stored
  // context once the answer is recorded, so that nothing of a long conversation is copied.
  const LentPrompt asked(prompt.text, request.Messages);
  auto answer = co_await AskUpstream(services, cancel, user, request, prompt.key);
  if (!answer) {
    if (answer.error().cause == FailureCause::Cancelled) {
      LOG_INFO("用户取消了请求：", logger::Excerpt(asked.text()));
      co_return Ending::Failed(FailureCause::Cancelled, false);
    }
    co_return Ending::Failed(answer.error().cause, false, std::move(answer.error().text));
  }

  if (answer->stream) {
    Answer relayed = co_await RelayStream(*answer->stream, client, asked.text(), answer->kind);
    answer->stream.reset();  // the upstream connection is free before the recording
    if (relayed.text.empty()) {
      // A stop asked for the silence; any other answer without text must not end as
      // though it had been given.
      if (cancel->Cancelled()) co_return Ending::Failed(FailureCause::Cancelled, false);
      if (!relayed.told)
        LOG_ERROR("the answer ended without any text (", relayed.pieces, " empty pieces)");
      co_return Ending::Failed(FailureCause::Stream, relayed.told);
    }
    Exchange exchange{prompt.session,    prompt.role,      user, prompt.time, request.Messages,
                      prompt.lasting_db, prompt.call_token};
    if (auto recorded = co_await RecordExchange(services, exchange, std::move(relayed)); !recorded)
      co_return Ending::Failed(FailureCause::Database, false, std::move(recorded.error()));
    co_return Ending::Answered();
  }

  const types::ChatKey chat{prompt.session.UserId, prompt.session.ChatId};
  const ErrorContext about{chat, user.ChatConfig.EnableContext};
  auto handled = co_await AnswerErrorDocument(services, *answer, about, client);
  if (handled == ErrorOutcome::Retry) co_return Ending::Retry();
  co_return Ending::Failed(FailureCause::UpstreamError, true);
}

// One attempt: the account checks, the call taken for it, then the exchange. The notices
// of the account checks are told here, each with its own words.
boost::asio::awaitable<Ending> Attempt(const Services& in_turn, const Services& services,
                                       std::shared_ptr<Cancellation> cancel,
                                       const types::ChatSession& opened_session,
                                       const model::ChatRole& opened_role, std::string& prompt,
                                       WsClient& client, std::string& call_token) {
  store::Mysql& db = in_turn.db;
  // As the socket opened them, with what the chat's own settings change for this prompt.
  types::ChatSession session = opened_session;
  model::ChatRole role = opened_role;
  const model::Time prompt_time = types::Now();
  const int64_t now = model::UnixSeconds(prompt_time);
  // Without a kept context, the rows it is rebuilt from are read in the start's round trip
  // (in vain for a user who has the context off).
  auto context = co_await FindStoredContext(in_turn, session.ChatId, session.UserId);
  // The chat's settings (its model, its instructions) are read in it as well.
  const ReadAlong read_along = [&](store::Batch& batch) {
    const size_t first = AddChatSettingsRead(batch, session);
    if (!context) AddContextRowsRead(batch, session.ChatId, session.UserId);
    return first;
  };
  // The key is chosen by the model the chat had; a switch read in this start asks again.
  std::string_view pool = kDefaultProvider;
  if (const auto* routed = provider::Route(in_turn.settings.providers, session.Model))
    pool = routed->Name;
  auto start = co_await StartPrompt(db, session.UserId, now, pool, read_along);
  // The database is away: that is no reason to call the user illegal.
  if (!start) co_return Ending::Failed(FailureCause::Database, false, std::move(start.error()));
  if (!start->user) {
    co_await replyMessage(client, notice::kIllegalUser);
    co_return Ending::Failed(FailureCause::Account, true, std::string(store::kRecordNotFound));
  }
  // Set first, so that a call taken under checks that have changed since goes back.
  call_token = std::move(start->call_token);
  const auto user = vo::ViewOf<vo::User>(*start->user, vo::BaseMembers::Id);

  if (auto refusal = AccountRefusal(user, now)) {
    co_await replyMessage(client, *refusal);
    co_await replyMessage(client, notice::kContact);
    co_return Ending::Failed(FailureCause::Account, true);
  }
  if (call_token.empty()) {
    // Prompts on other sockets took the last calls since the row was read.
    co_await replyMessage(client, notice::kNoCalls);
    co_await replyMessage(client, notice::kContact);
    co_return Ending::Failed(FailureCause::Account, true);
  }

  auto& read = start->read_along;
  if (read.empty())
    co_await ApplyChatSettings(in_turn, session, role);
  else
    ApplyChatSettings(read[0], session, role);
  if (!context && read.size() > 1)
    context = RebuiltContext(role, store::Batch::Rows<model::HistoryMessage>(read[1]));
  Prompt asked{session,           role,        prompt,     user,
               prompt_time,       services.db, call_token, std::move(start->key),
               std::move(context)};
  try {
    co_return co_await AnswerPrompt(in_turn, cancel, asked, client);
  } catch (const std::exception& e) {
    // Caught here so that the call goes back whatever went wrong.
    co_return Ending::Failed(FailureCause::Internal, false,
                             "prompt failed: " + std::string(e.what()));
  }
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> sendMessage(
    const Services& services, std::shared_ptr<Cancellation> cancel,
    const types::ChatSession& session, const model::ChatRole& role, std::string prompt,
    WsClient& client) {
  metrics::PromptStarted();
  // Its round trips, up to the recording, go ahead of those of later prompts: a burst of
  // prompts then starts streaming one after another, not all at once.
  store::Mysql db = services.db.InTurn();
  const Services in_turn{services.chats,    services.contexts,        services.settings, db,
                         services.upstream, services.max_prompt_bytes};
  // A retry after a cut context starts over: the user is read again, a key chosen again.
  for (;;) {
    std::string call_token;  // set once a call is taken
    Ending ending =
        co_await Attempt(in_turn, services, cancel, session, role, prompt, client, call_token);
    // Back before the user hears of the failure, who may well send the prompt again. Its
    // retries may outlive the prompt: not in its turn.
    if (!call_token.empty() && ending.kind != Ending::Kind::Answered)
      co_await GiveBackCall(services.db, session.UserId, call_token);
    switch (ending.kind) {
      case Ending::Kind::Answered:
        metrics::PromptAnswered();
        co_return Ended{};
      case Ending::Kind::Retry:
        continue;
      case Ending::Kind::Failed:
        metrics::PromptFailed(ending.cause);
        if (!ending.told && ending.cause != FailureCause::Cancelled) co_await ReplyFailure(client);
        if (ending.error.empty()) co_return Ended{};
        co_return std::unexpected(std::move(ending.error));
    }
  }
}

}  // namespace chat
