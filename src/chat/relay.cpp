/*
 * Turns the lines of an upstream event stream into socket frames and gathers the same text into an
 * Answer. Each line passes the field filter, the end marker test and the decoder before its first
 * choice is relayed. A read or decoding error is logged, in some cases with a notice to the user,
 * and ends the loop rather than failing the call, so the caller still gets the text that came
 * before it.
 */
#include "chat/relay.hpp"

#include <exception>

#include "chat/notices.hpp"
#include "chat/reply.hpp"
#include "chat/stream_chunk.hpp"
#include "chat/upstream/response.hpp"
#include "logger/logger.hpp"
#include "metrics/metrics.hpp"
#include "types/time.hpp"
#include "types/upstream.hpp"
#include "types/ws_message.hpp"
#include "utils/json.hpp"
#include "utils/trim.hpp"

namespace chat {

namespace {

constexpr std::string_view kDataField = "data:";

// The end-of-stream marker ends an answer like the end of the body.
bool IsDoneMarker(std::string_view line) { return utils::TrimAscii(DataValue(line)) == "[DONE]"; }

std::expected<void, std::string> decode(std::string_view json, types::ApiResponse& chunk) {
  try {
    return DecodeStreamChunk(json, chunk);
  } catch (const std::exception& e) {
    // Whatever the reader throws is a line it cannot read.
    return std::unexpected(std::string(e.what()));
  }
}

boost::asio::awaitable<void> SendFrame(WsClient& client, std::string_view type,
                                       std::string content) {
  const types::WsMessage frame{std::string(type), std::move(content)};
  co_await replyChunkMessage(client, frame);
}

}  // namespace

std::string_view DataValue(std::string_view line) {
  // Searched anywhere in the line. "data: {}" gives "{}", two blanks leave one, and a line without
  // the field gives an empty view. The result points into the caller's line, which must outlive
  // it.
  auto at = line.find(kDataField);
  if (at == std::string_view::npos) return {};
  line.remove_prefix(at + kDataField.size());
  if (line.starts_with(' ')) line.remove_prefix(1);
  return line;
}

boost::asio::awaitable<Answer> RelayStream(UpstreamResponse& response, WsClient& client,
                                           std::string_view prompt) {
  Answer answer;
  answer.reply_time = types::Now();
  metrics::PieceTimer pieces;
  for (;;) {
    auto line = co_await response.ReadLine();
    if (!line) {
      const auto kind = line.error().kind;
      // A cancel and the end of the body are only logged: the user gets no notice for either.
      if (kind == ReadError::Kind::Cancelled) {
        LOG_INFO("用户取消了请求：", logger::Excerpt(prompt));
      } else if (kind == ReadError::Kind::Eof) {
        LOG_ERROR(line.error().text);
      } else {
        LOG_ERROR("the answer broke off: ", line.error().text);
        if (kind == ReadError::Kind::TimedOut)
          co_await ReplyFailure(client);
        else
          co_await replyMessage(client, notice::kInterrupted);
      }
      break;
    }
    if (line->find(kDataField) == std::string::npos) continue;
    // Tested before decoding, since the marker is not JSON and would otherwise bring the failure
    // notices.
    if (IsDoneMarker(*line)) break;

    types::ApiResponse chunk;
    if (auto decoded = decode(DataValue(*line), chunk); !decoded) {
      LOG_ERROR(decoded.error(), ", line: ", logger::Excerpt(*line));
      co_await ReplyFailure(client);
      break;
    }
    // Some servers send keep-alive or usage lines without choices.
    if (chunk.Choices.empty()) continue;
    auto& choice = chunk.Choices.front();

    // Taken once: a later chunk that names the role again goes on to the code below like any
    // other.
    if (answer.message.Role.empty() && !choice.Delta.Role.empty()) {
      answer.message.Role = choice.Delta.Role;
      co_await SendFrame(client, types::WsStart, "");
      // Some compatible servers put the first piece, or the whole answer with its
      // finish reason, on the role line.
      if (!choice.Delta.Content.empty()) {
        pieces.Piece();
        // Appended before the send, which moves the string out.
        answer.text += choice.Delta.Content;
        ++answer.pieces;
        co_await SendFrame(client, types::WsMiddle, std::move(choice.Delta.Content));
      }
      if (!choice.FinishReason.empty()) break;
      continue;
    }
    if (!choice.FinishReason.empty()) break;
    pieces.Piece();
    answer.text += choice.Delta.Content;
    // AnswerPrompt takes zero pieces for no answer and records nothing; an answer cancelled after
    // one piece still goes to recording.
    ++answer.pieces;
    co_await SendFrame(client, types::WsMiddle, std::move(choice.Delta.Content));
  }
  co_return answer;
}

}  // namespace chat
