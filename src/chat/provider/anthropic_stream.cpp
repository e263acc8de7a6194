// Anthropic's streamed events and error document. Every data line names its event in
// "type", so the "event:" lines are not needed.
#include <nlohmann/json.hpp>

#include "chat/provider/kinds.hpp"

namespace chat::provider {

namespace {

using Json = nlohmann::json;

// An absent or non-integer count stays nullopt, which keeps "not reported" apart from a reported
// 0.
std::optional<int64_t> CountOf(const Json& usage, std::string_view name) {
  if (!usage.is_object()) return std::nullopt;
  auto it = usage.find(name);
  if (it == usage.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// Gives a shared null value when the member is missing, so lookups can be chained without checks
// in between. The reference otherwise points into the object and is valid only as long as that
// document lives.
const Json& Member(const Json& object, std::string_view name) {
  static const Json kNone;
  if (!object.is_object()) return kNone;
  auto it = object.find(name);
  return it == object.end() ? kNone : *it;
}

}  // namespace

// Maps one event by its "type". Types without a branch, such as keep-alive pings, leave the event
// as Skip; only text that is not a JSON object is an error, since parsing is set not to throw.
std::expected<StreamEvent, std::string> AnthropicEvent(std::string_view json) {
  const Json doc = Json::parse(json, nullptr, false);
  if (!doc.is_object()) return std::unexpected(std::string("not an event object"));
  const std::string type = TextOf(doc, "type");
  StreamEvent event;
  if (type == "message_start") {
    const Json& message = Member(doc, "message");
    event.type = StreamEvent::Type::Chunk;
    event.role = TextOf(message, "role");
    // The first event names the role even if the message lacks one.
    if (event.role.empty()) event.role = "assistant";
    // The prompt's count is known at the start; message_delta may report it again, or leave it
    // unset.
    event.usage.prompt = CountOf(Member(message, "usage"), "input_tokens");
  } else if (type == "content_block_start") {
    const Json& block = Member(doc, "content_block");
    if (TextOf(block, "type") == "text") {
      event.content = TextOf(block, "text");
      // A text block normally opens empty, and then there is nothing to show and the event stays
      // Skip.
      if (!event.content.empty()) event.type = StreamEvent::Type::Chunk;
    }
  } else if (type == "content_block_delta") {
    const Json& delta = Member(doc, "delta");
    // Deltas of other types, such as tool input, stay Skip and never reach the answer's text.
    if (TextOf(delta, "type") == "text_delta") {
      event.type = StreamEvent::Type::Chunk;
      event.content = TextOf(delta, "text");
    }
  } else if (type == "message_delta") {
    // Carries the stop reason with the final counts; the message_stop after it adds nothing.
    event.type = StreamEvent::Type::Chunk;
    event.finish = TextOf(Member(doc, "delta"), "stop_reason");
    if (event.finish.empty()) event.finish = "end_turn";
    const Json& usage = Member(doc, "usage");
    event.usage.prompt = CountOf(usage, "input_tokens");
    event.usage.reply = CountOf(usage, "output_tokens");
  } else if (type == "message_stop") {
    // Also a finish, so a stream that brought no message_delta still ends properly.
    event.type = StreamEvent::Type::Chunk;
    event.finish = "end_turn";
  } else if (type == "error") {
    event.type = StreamEvent::Type::Error;
    event.error = TextOf(Member(doc, "error"), "message");
    // An error without a message falls back to its type, so that the user's side gets some text.
    if (event.error.empty()) event.error = TextOf(Member(doc, "error"), "type");
  }
  return event;
}

// The signs refine the status: a 400 whose message says "prompt is too long" would be Other by
// status alone and becomes ContextTooLong. Codes must match whole, messages need only contain the
// phrase.
ErrorAnswer AnthropicError(long status, std::string_view body) {
  using enum ErrorSign::In;
  static constexpr ErrorSign kSigns[] = {
      {Code, "overloaded_error", ErrorClass::Overload},
      {Code, "rate_limit_error", ErrorClass::RateLimit},
      {Message, "prompt is too long", ErrorClass::ContextTooLong},
      {Message, "context limit", ErrorClass::ContextTooLong},
      {Message, "context window", ErrorClass::ContextTooLong},
  };
  return ReadErrorAnswer(status, body, "type", kSigns);
}

}  // namespace chat::provider
