// Anthropic's Messages API: the request and the models list.
#include <algorithm>

#include "chat/provider/conversation.hpp"
#include "chat/provider/kinds.hpp"
#include "utils/json.hpp"

namespace chat::provider {

namespace {

constexpr std::string_view kVersion = "anthropic-version: 2023-06-01";
// The API wants a limit; a user without one gets this.
constexpr int64_t kDefaultMaxTokens = 4096;

// Content-Type has to stay first: AnthropicModels drops the first entry for its bodiless request.
std::vector<std::string> Headers(std::string_view key) {
  return {"Content-Type: application/json", "x-api-key: " + std::string(key),
          std::string(kVersion)};
}

}  // namespace

// Writes the JSON piece by piece and fails before any request exists if the temperature or the
// messages cannot be encoded. A temperature of 1.5 goes out as 1.
std::expected<UpstreamRequest, std::string> AnthropicRequest(const types::Provider& p,
                                                             const types::ApiRequest& request,
                                                             std::string_view key) {
  // System messages leave the list here and neighbours of one side are merged, so what is sent
  // below holds alternating user and assistant turns.
  const Turns turns = SplitSystem(request.Messages);
  std::string out = "{\"model\":";
  wire::detail::WriteString(out, request.Model);
  out += ",\"max_tokens\":";
  // Zero and negative limits both count as none, so 0 is sent as 4096 while 100 stays 100.
  out += std::to_string(request.MaxTokens > 0 ? request.MaxTokens : kDefaultMaxTokens);
  out += ",\"temperature\":";
  // Its range is 0 to 1, where chat completions go to 2.
  if (!wire::detail::WriteFloat(out, std::clamp(request.Temperature, 0.0f, 1.0f), 32))
    return std::unexpected(std::string("json: unsupported value: temperature"));
  out += ",\"stream\":true";
  // The member is left out altogether when there is no system text, rather than sent as an empty
  // string.
  if (!turns.system.empty()) {
    out += ",\"system\":";
    wire::detail::WriteString(out, turns.system);
  }
  out += ",\"messages\":";
  auto messages = wire::TryEncode(turns.turns);
  if (!messages) return std::unexpected(std::move(messages.error()));
  out += *messages;
  out += '}';

  UpstreamRequest r;
  r.url = BaseOf(p) + "/v1/messages";
  r.body = std::move(out);
  r.headers = Headers(key);
  return r;
}

UpstreamRequest AnthropicModels(const types::Provider& p, std::string_view key) {
  UpstreamRequest r;
  r.url = BaseOf(p) + "/v1/models";
  r.get = true;
  r.headers = Headers(key);
  r.headers.erase(r.headers.begin());  // no body, no type
  return r;
}

}  // namespace chat::provider
