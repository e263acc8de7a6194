// The chat-completions stream and error document, for the openai and azure kinds.
#include <nlohmann/json.hpp>

#include "chat/provider/kinds.hpp"
#include "chat/stream_chunk.hpp"

namespace chat::provider {

namespace {

// These phrases are searched for in the error's message with exact case.
constexpr std::string_view kDeactivated = "This key is associated with a deactivated account";
constexpr std::string_view kQuota = "You exceeded your current quota";
constexpr std::string_view kContextLength = "maximum context length";

bool Has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The counts of the line that closes a stream asked for them.
Usage UsageOf(const nlohmann::json& doc) {
  // Each count is filled on its own, so one may be set while the other stays empty; "usage": null
  // leaves both empty.
  Usage usage;
  auto it = doc.find("usage");
  if (it == doc.end() || !it->is_object()) return usage;
  if (auto p = it->find("prompt_tokens"); p != it->end() && p->is_number_integer())
    usage.prompt = p->get<int64_t>();
  if (auto r = it->find("completion_tokens"); r != it->end() && r->is_number_integer())
    usage.reply = r->get<int64_t>();
  return usage;
}

}  // namespace

// DecodeStreamChunk reads the common case. The general parser runs only when the raw text hints at
// usage or an error, which spares most pieces a second parse.
std::expected<StreamEvent, std::string> OpenAiEvent(std::string_view json) {
  types::ApiResponse chunk;
  if (auto decoded = DecodeStreamChunk(json, chunk); !decoded)
    return std::unexpected(std::move(decoded.error()));
  StreamEvent event;
  // Quotes inside a JSON string are escaped, so an answer that merely talks about "usage" does not
  // match. An error is considered only when there are no choices.
  if (Has(json, "\"usage\"") || (chunk.Choices.empty() && Has(json, "\"error\""))) {
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_object()) {
      event.usage = UsageOf(doc);
      if (chunk.Choices.empty() && doc.contains("error") && doc["error"].is_object()) {
        event.type = StreamEvent::Type::Error;
        event.error = TextOf(doc["error"], "message");
        return event;
      }
    }
  }
  // The closing usage line ends here: its type is Skip, yet its counts are set, so a caller must
  // read usage whatever the type.
  if (chunk.Choices.empty()) return event;
  // One answer is streamed, so only the first choice is used; its strings are moved out, as the
  // chunk is not needed again.
  auto& choice = chunk.Choices.front();
  event.type = StreamEvent::Type::Chunk;
  event.role = std::move(choice.Delta.Role);
  event.content = std::move(choice.Delta.Content);
  event.finish = std::move(choice.FinishReason);
  return event;
}

// The deactivated key comes first so that its message wins over any code. A 400 with
// "context_length_exceeded" turns from Other into ContextTooLong.
ErrorAnswer OpenAiError(long status, std::string_view body) {
  using enum ErrorSign::In;
  static constexpr ErrorSign kSigns[] = {
      {Message, kDeactivated, ErrorClass::Deactivated},
      {Code, "context_length_exceeded", ErrorClass::ContextTooLong},
      {Message, kContextLength, ErrorClass::ContextTooLong},
      {Code, "rate_limit_exceeded", ErrorClass::RateLimit},
      {Code, "insufficient_quota", ErrorClass::RateLimit},
      {Message, kQuota, ErrorClass::RateLimit},
  };
  return ReadErrorAnswer(status, body, "code", kSigns);
}

}  // namespace chat::provider
