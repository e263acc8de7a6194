#include "chat/error_document.hpp"

#include "chat/key_pool.hpp"
#include "chat/notices.hpp"
#include "chat/reply.hpp"
#include "chat/services.hpp"
#include "chat/upstream/response.hpp"
#include "core/app_server.hpp"
#include "core/types/upstream.hpp"
#include "utils/json.hpp"

namespace chat {

namespace {

constexpr std::string_view kDeactivated = "This key is associated with a deactivated account";
constexpr std::string_view kQuota = "You exceeded your current quota";
constexpr std::string_view kContextLength = "This model's maximum context length";
// A cut keeps this many messages; a context no longer than that cannot be shortened.
constexpr size_t kKeptMessages = 3;

}  // namespace

boost::asio::awaitable<std::expected<ErrorOutcome, std::string>> answerErrorDocument(
    const Services& services, UpstreamResponse& response, const ErrorContext& about,
    WsClient& client) {
  auto body = co_await response.ReadAll();
  if (!body) co_return std::unexpected("error with reading response: " + body.error().text);
  types::ApiError document;
  if (auto decoded = wire::Decode(*body, document); !decoded)
    co_return std::unexpected("error with decode response: " + decoded.error());

  const std::string& message = document.Error.Message;
  if (message.find(kDeactivated) != std::string::npos) {
    co_await replyMessage(client, notice::kKeyDeactivated);
    co_await removeKey(services.db, about.used_key);
  } else if (message.find(kQuota) != std::string::npos) {
    co_await replyMessage(client, notice::kQuota);
  } else if (message.find(kContextLength) != std::string::npos) {
    if (!about.context_enabled || !services.app.Chats.CutContext(about.chat, kKeptMessages)) {
      co_await replyMessage(client, notice::kContextTooLong);
      co_return ErrorOutcome::Done;
    }
    co_await replyMessage(client, notice::kContextCut);
    co_return ErrorOutcome::Retry;
  } else {
    const std::string text = std::string(notice::kUpstreamPrefix) + message;
    co_await replyMessage(client, text);
  }
  co_return ErrorOutcome::Done;
}

}  // namespace chat
