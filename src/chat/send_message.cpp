#include "chat/send_message.hpp"

#include <optional>
#include <string_view>

#include "chat/clock.hpp"
#include "chat/context.hpp"
#include "chat/do_request.hpp"
#include "chat/error_document.hpp"
#include "chat/notices.hpp"
#include "chat/record.hpp"
#include "chat/relay.hpp"
#include "chat/reply.hpp"
#include "chat/services.hpp"
#include "core/types/chat_session.hpp"
#include "core/types/upstream.hpp"
#include "logger/logger.hpp"
#include "store/model/records.hpp"
#include "store/mysql/mysql.hpp"
#include "store/vo/records.hpp"
#include "utils/copy.hpp"
#include "utils/json.hpp"

namespace chat {

namespace {

constexpr std::string_view kEventStream = "text/event-stream";

// The notice of the first account check that refuses the prompt.
std::optional<std::string_view> accountRefusal(const vo::User& user, int64_t now) {
  if (!user.Status) return notice::kDisabled;
  if (user.Calls < 1) return notice::kNoCalls;
  if (user.ExpiredTime > 0 && user.ExpiredTime <= now) return notice::kExpired;
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> sendMessage(
    const Services& services, std::shared_ptr<Cancellation> cancel,
    const types::ChatSession& session, const model::ChatRole& role, const std::string& prompt,
    WsClient& client) {
  // A retry after a cut context starts over: the user is read again, a key chosen again.
  for (;;) {
    const model::Time prompt_time = Now();
    auto row = co_await services.db.FirstById<model::User>(session.UserId);
    if (!row) {
      co_await replyMessage(client, notice::kIllegalUser);
      co_return std::unexpected(std::move(row.error().message));
    }
    vo::User user;
    CopyObject(*row, user);
    user.Id = row->Id;

    if (auto refusal = accountRefusal(user, model::UnixSeconds(prompt_time))) {
      co_await replyMessage(client, *refusal);
      co_await replyMessage(client, notice::kContact);
      co_return std::expected<void, std::string>{};
    }

    types::ApiRequest request;
    request.Model = session.Model;
    request.Temperature = user.ChatConfig.Temperature;
    request.MaxTokens = user.ChatConfig.MaxTokens;
    request.Stream = true;
    std::vector<types::Message> context;
    if (user.ChatConfig.EnableContext) {
      context = co_await findContext(services, session.ChatId, user.Id, role);
      LOG_INFO("聊天上下文：", JsonEncode(context));
    }
    request.Messages = context;
    types::Message asked;
    asked.Role = "user";
    asked.Content = prompt;
    request.Messages.push_back(std::move(asked));

    std::string used_key;
    auto response = co_await doRequest(services, cancel, user, used_key, request);
    if (!response) {
      if (response.error().cancelled) {
        LOG_INFO("用户取消了请求：", prompt);
        co_return std::expected<void, std::string>{};
      }
      LOG_ERROR(response.error().text);
      co_await replyMessage(client, notice::kFailed);
      co_await replyMessage(client, notice::kContact);
      co_return std::unexpected(std::move(response.error().text));
    }
    // The response owns the transfer: leaving this scope on any path ends it.
    auto& upstream = **response;

    if (upstream.ContentType().find(kEventStream) != std::string_view::npos) {
      const Answer answer = co_await relayStream(upstream, client, prompt);
      if (answer.contents.empty()) co_return std::expected<void, std::string>{};
      const Exchange exchange{session, role, user, prompt, prompt_time, context};
      co_return co_await recordExchange(services, exchange, answer);
    }

    const ChatKey chat{session.UserId, session.ChatId};
    const ErrorContext about{chat, used_key, user.ChatConfig.EnableContext};
    auto outcome = co_await answerErrorDocument(services, upstream, about, client);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (*outcome == ErrorOutcome::Done) co_return std::expected<void, std::string>{};
  }
}

}  // namespace chat
