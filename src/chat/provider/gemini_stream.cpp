// Gemini's streamed answers (each event a whole response with its part of the text) and
// its error document.
#include <nlohmann/json.hpp>

#include "chat/provider/kinds.hpp"

namespace chat::provider {

namespace {

using Json = nlohmann::json;

// A missing member, or a parent that is not an object, gives one shared null, so nested lookups
// need no checks between them.
const Json& Member(const Json& object, std::string_view name) {
  static const Json kNone;
  if (!object.is_object()) return kNone;
  auto it = object.find(name);
  return it == object.end() ? kNone : *it;
}

// Nullopt when the count is absent or not an integer, so it is not mistaken for 0.
std::optional<int64_t> CountOf(const Json& usage, std::string_view name) {
  const Json& v = Member(usage, name);
  if (!v.is_number_integer()) return std::nullopt;
  return v.get<int64_t>();
}

}  // namespace

// Reads one event in a fixed order: error, counts, candidates. An object with none of these is a
// Skip, not a failure.
std::expected<StreamEvent, std::string> GeminiEvent(std::string_view json) {
  Json doc = Json::parse(json, nullptr, false);
  // A list is reduced to its first element, as the error reader does with a body.
  if (doc.is_array() && !doc.empty()) doc = std::move(doc.front());
  if (!doc.is_object()) return std::unexpected(std::string("not a response object"));
  StreamEvent event;
  const Json& error = Member(doc, "error");
  if (error.is_object()) {
    event.type = StreamEvent::Type::Error;
    event.error = TextOf(error, "message");
    return event;
  }
  const Json& usage = Member(doc, "usageMetadata");
  // Taken before the candidates are looked at, so an event with counts alone still delivers them,
  // as a Skip.
  event.usage.prompt = CountOf(usage, "promptTokenCount");
  event.usage.reply = CountOf(usage, "candidatesTokenCount");

  const Json& candidates = Member(doc, "candidates");
  if (!candidates.is_array() || candidates.empty()) {
    // A prompt refused before any answer says why in its feedback.
    const std::string blocked = TextOf(Member(doc, "promptFeedback"), "blockReason");
    if (!blocked.empty()) {
      event.type = StreamEvent::Type::Error;
      event.error = "the prompt was blocked: " + blocked;
    }
    return event;
  }
  const Json& candidate = candidates.front();
  const Json& content = Member(candidate, "content");
  // A Chunk even without text, because the last event may bring only the finish reason.
  event.type = StreamEvent::Type::Chunk;
  // The chat engine keeps its answers in the chat-completions roles.
  if (content.is_object()) event.role = "assistant";
  const Json& parts = Member(content, "parts");
  if (parts.is_array()) {
    for (const auto& part : parts) {
      // Parts marked as thought are the model's reasoning and are kept out of the answer. The type
      // test also proves the member exists, which indexing a const value requires.
      if (Member(part, "thought").is_boolean() && part["thought"].get<bool>()) continue;
      event.content += TextOf(part, "text");
    }
  }
  event.finish = TextOf(candidate, "finishReason");
  // This placeholder means no reason was given; left in place, it would end the answer early.
  // Other reasons, such as MAX_TOKENS, count as a finish and keep Gemini's spelling.
  if (event.finish == "FINISH_REASON_UNSPECIFIED") event.finish.clear();
  return event;
}

// The textual code is in "status" here; the document's "code" is a number, which TextOf would read
// as empty. A 400 whose message has "input token count" thus becomes ContextTooLong instead of
// Other.
ErrorAnswer GeminiError(long status, std::string_view body) {
  using enum ErrorSign::In;
  static constexpr ErrorSign kSigns[] = {
      {Code, "RESOURCE_EXHAUSTED", ErrorClass::RateLimit},
      {Code, "UNAVAILABLE", ErrorClass::Overload},
      {Message, "exceeds the maximum number of tokens", ErrorClass::ContextTooLong},
      {Message, "input token count", ErrorClass::ContextTooLong},
  };
  return ReadErrorAnswer(status, body, "status", kSigns);
}

}  // namespace chat::provider
