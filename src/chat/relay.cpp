#include "chat/relay.hpp"

#include <exception>
#include <optional>

#include "chat/lone_surrogates.hpp"
#include "chat/notices.hpp"
#include "chat/provider/adapter.hpp"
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

// A line of a provider's stream as a chunk of the chat-completions stream, or the error it
// reports; the counts it reports are kept.
std::expected<void, std::string> decodeKind(provider::Kind kind, std::string_view json,
                                            types::ApiResponse& chunk,
                                            std::optional<std::string>& reported,
                                            provider::Usage& usage) {
  try {
    auto event = provider::ReadEvent(kind, json);
    if (!event) return std::unexpected(std::move(event.error()));
    usage.Merge(event->usage);
    using Type = provider::StreamEvent::Type;
    if (event->type == Type::Error) reported = std::move(event->error);
    if (event->type != Type::Chunk) return {};
    types::ChoiceItem choice;
    choice.Delta.Role = std::move(event->role);
    choice.Delta.Content = std::move(event->content);
    choice.FinishReason = std::move(event->finish);
    chunk.Choices.push_back(std::move(choice));
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// After the finish, the line with the counts, where the kind sends them after it. Nothing
// more reaches the user; whatever ends the body ends the wait.
boost::asio::awaitable<void> ReadTrailingUsage(UpstreamResponse& response, provider::Kind kind,
                                               provider::Usage& usage) {
  constexpr int kLines = 8;
  for (int i = 0; i < kLines && !usage.reply; ++i) {
    auto line = co_await response.ReadLine();
    if (!line) co_return;
    if (line->find(kDataField) == std::string::npos) continue;
    if (IsDoneMarker(*line)) co_return;
    types::ApiResponse chunk;
    std::optional<std::string> reported;
    if (!decodeKind(kind, DataValue(*line), chunk, reported, usage)) co_return;
  }
}

// The message of an error document sent as a stream line, if the line is one.
std::optional<std::string> StreamedError(std::string_view json) {
  if (json.find("\"error\"") == std::string_view::npos) return std::nullopt;
  types::ApiError document;
  try {
    if (!wire::Decode(json, document) || document.Error.Message.empty()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(document.Error.Message);
}

boost::asio::awaitable<void> SendFrame(WsClient& client, std::string_view type,
                                       std::string content) {
  const types::WsMessage frame{std::string(type), std::move(content)};
  co_await replyChunkMessage(client, frame);
}

struct Relaying {
  Answer& answer;
  WsClient& client;
  SurrogateJoiner& joiner;
  metrics::PieceTimer& pieces;
};

// One piece of text: kept and sent as soon as its line is read, an empty one too.
boost::asio::awaitable<void> RelayPiece(Relaying& r, std::string content,
                                        const ContentEdges& edges) {
  const bool was_empty = content.empty();
  std::string shown = r.joiner.Piece(std::move(content), edges);
  r.pieces.Piece();
  ++r.answer.pieces;
  // A piece that is only the first half of a character waits for the other half.
  if (shown.empty() && !was_empty) co_return;
  r.answer.text += shown;
  co_await SendFrame(r.client, types::WsMiddle, std::move(shown));
}

// A first half still waiting for its second shows as U+FFFD before anything else is said.
boost::asio::awaitable<void> FlushHeld(Relaying& r) {
  std::string rest = r.joiner.Flush();
  if (rest.empty()) co_return;
  r.answer.text += rest;
  co_await SendFrame(r.client, types::WsMiddle, std::move(rest));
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
                                           std::string_view prompt,
                                           std::optional<provider::Kind> kind) {
  Answer answer;
  answer.reply_time = types::Now();
  metrics::PieceTimer pieces;
  SurrogateJoiner joiner;
  Relaying relay{answer, client, joiner, pieces};
  bool finished = false;
  for (;;) {
    auto line = co_await response.ReadLine();
    if (!line) {
      const auto kind = line.error().kind;
      if (kind == ReadError::Kind::Cancelled) {
        LOG_INFO("用户取消了请求：", logger::Excerpt(prompt));
      } else if (kind == ReadError::Kind::Eof) {
        LOG_ERROR(line.error().text);
      } else {
        LOG_ERROR("the answer broke off: ", line.error().text);
        answer.told = true;
        co_await FlushHeld(relay);
        if (kind == ReadError::Kind::TimedOut)
          co_await ReplyFailure(client);
        else
          co_await replyMessage(client, notice::kInterrupted);
      }
      break;
    }
    if (line->find(kDataField) == std::string::npos) continue;
    if (IsDoneMarker(*line)) break;

    types::ApiResponse chunk;
    ContentEdges edges;
    const std::string_view data = DataValue(*line);
    const auto mended = MendLoneSurrogates(data, edges);
    const std::string_view json = mended ? std::string_view(*mended) : data;
    std::optional<std::string> reported;  // an error the provider's stream reported
    auto decoded =
        kind ? decodeKind(*kind, json, chunk, reported, answer.usage) : decode(json, chunk);
    if (!decoded) {
      LOG_ERROR(decoded.error(), ", line: ", logger::Excerpt(*line));
      answer.told = true;
      co_await FlushHeld(relay);
      co_await ReplyFailure(client);
      break;
    }
    if (chunk.Choices.empty()) {
      // An error reported inside the stream ends it; keep-alive or usage lines are passed.
      if (!kind) reported = StreamedError(json);
      if (auto& error = reported) {
        LOG_ERROR("the upstream reported an error in the stream: ", logger::Excerpt(*line));
        answer.told = true;
        co_await FlushHeld(relay);
        co_await replyMessage(client, std::string(notice::kUpstreamPrefix) + *error);
        break;
      }
      continue;
    }
    auto& choice = chunk.Choices.front();

    if (answer.message.Role.empty() && !choice.Delta.Role.empty()) {
      answer.message.Role = choice.Delta.Role;
      co_await SendFrame(client, types::WsStart, "");
      // Some compatible servers put the first piece, or the whole answer with its
      // finish reason, on the role line.
      if (!choice.Delta.Content.empty())
        co_await RelayPiece(relay, std::move(choice.Delta.Content), edges);
      if (!choice.FinishReason.empty()) {
        finished = true;
        break;
      }
      continue;
    }
    // Many compatible servers put the last piece on the finish line: it is part of the answer.
    if (!choice.FinishReason.empty()) {
      if (!choice.Delta.Content.empty())
        co_await RelayPiece(relay, std::move(choice.Delta.Content), edges);
      finished = true;
      break;
    }
    co_await RelayPiece(relay, std::move(choice.Delta.Content), edges);
  }
  co_await FlushHeld(relay);
  if (finished && kind && provider::UsageFollowsFinish(*kind))
    co_await ReadTrailingUsage(response, *kind, answer.usage);
  co_return answer;
}

}  // namespace chat
