#include "chat/relay.hpp"

#include "chat/clock.hpp"
#include "chat/notices.hpp"
#include "chat/reply.hpp"
#include "chat/upstream/response.hpp"
#include "core/types/upstream.hpp"
#include "core/types/ws_message.hpp"
#include "logger/logger.hpp"
#include "utils/json.hpp"

namespace chat {

namespace {

constexpr std::string_view kDataField = "data:";

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The end-of-stream marker ends an answer like the end of the body.
bool IsDoneMarker(std::string_view line) {
  auto at = line.find(kDataField);
  return TrimSpace(line.substr(at + kDataField.size())) == "[DONE]";
}

boost::asio::awaitable<void> sendFrame(WsClient& client, std::string_view type,
                                       std::string content) {
  const types::WsMessage frame{std::string(type), std::move(content)};
  co_await replyChunkMessage(client, frame);
}

}  // namespace

boost::asio::awaitable<Answer> relayStream(UpstreamResponse& response, WsClient& client,
                                           std::string_view prompt) {
  Answer answer;
  answer.reply_time = Now();
  for (;;) {
    auto line = co_await response.ReadLine();
    if (!line) {
      if (line.error().kind == ReadError::Kind::Cancelled)
        LOG_INFO("用户取消了请求：", prompt);
      else
        LOG_ERROR(line.error().text);
      break;
    }
    if (line->find(kDataField) == std::string::npos) continue;
    if (IsDoneMarker(*line)) break;

    types::ApiResponse chunk;
    std::string_view json = line->size() > 6 ? std::string_view(*line).substr(6) : "";
    if (auto decoded = wire::Decode(json, chunk); !decoded) {
      LOG_ERROR(decoded.error(), ", line: ", *line);
      co_await replyMessage(client, notice::kFailed);
      co_await replyMessage(client, notice::kContact);
      break;
    }
    // Some servers send keep-alive or usage lines without choices.
    if (chunk.Choices.empty()) continue;
    auto& choice = chunk.Choices.front();

    if (answer.message.Role.empty() && !choice.Delta.Role.empty()) {
      answer.message.Role = choice.Delta.Role;
      co_await sendFrame(client, types::WsStart, "");
      // Some compatible servers put the first piece, or the whole answer with its
      // finish reason, on the role line.
      if (!choice.Delta.Content.empty()) {
        answer.contents.push_back(choice.Delta.Content);
        co_await sendFrame(client, types::WsMiddle, std::move(choice.Delta.Content));
      }
      if (!choice.FinishReason.empty()) break;
      continue;
    }
    if (!choice.FinishReason.empty()) break;
    answer.contents.push_back(choice.Delta.Content);
    co_await sendFrame(client, types::WsMiddle, std::move(choice.Delta.Content));
  }
  co_return answer;
}

}  // namespace chat
