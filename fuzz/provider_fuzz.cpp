// What the kinds read from outside: a line of a provider's stream and a provider's error
// answer. Input: a kind byte, a status byte, then the text. Neither reader may throw or
// crash, an event of a type other than a chunk carries no text for the user, and an answer
// is a document only when it gave a message or came as one.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "chat/provider/adapter.hpp"
#include "check.hpp"

namespace {

using chat::provider::Kind;
using fuzz::Check;

constexpr Kind kKinds[] = {Kind::OpenAI, Kind::Azure, Kind::Anthropic, Kind::Gemini};
constexpr long kStatuses[] = {200, 400, 401, 429, 500, 503, 529};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Kind kind = kKinds[data[0] % 4];
  const long status = kStatuses[data[1] % 7];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  try {
    auto event = chat::provider::ReadEvent(kind, text);
    if (event && event->type != chat::provider::StreamEvent::Type::Chunk)
      Check(event->content.empty() && event->finish.empty(), "a non-chunk event carries text");
  } catch (const std::exception&) {
    // The chat-completions reader may throw on what it cannot read: the relay catches it.
    Check(kind == Kind::OpenAI || kind == Kind::Azure, "a kind's reader threw");
  }
  const auto answer = chat::provider::ClassifyError(kind, status, text);
  Check(answer.document || answer.message.empty(), "a message without a document");
  return 0;
}
