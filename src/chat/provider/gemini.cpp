// Gemini's streamGenerateContent as server-sent events: the request and the models list.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "chat/provider/conversation.hpp"
#include "chat/provider/kinds.hpp"
#include "utils/json.hpp"

namespace chat::provider {

namespace {

// Writes a bare "parts" member without the braces around it, because a turn puts it after its role
// while the system instruction holds nothing else.
void WriteParts(std::string& out, std::string_view text) {
  out += "\"parts\":[{\"text\":";
  wire::detail::WriteString(out, text);
  out += "}]";
}

}  // namespace

// The model goes into the address, not the body. Roles come from SplitSystem, so they are only
// "user" and "assistant", and the latter is called "model" here.
std::expected<UpstreamRequest, std::string> GeminiRequest(const types::Provider& p,
                                                          const types::ApiRequest& request,
                                                          std::string_view key) {
  const Turns turns = SplitSystem(request.Messages);
  std::string out = "{\"contents\":[";
  bool first = true;
  for (const auto& turn : turns.turns) {
    if (!first) out += ',';
    first = false;
    out += "{\"role\":";
    out += turn.Role == "assistant" ? "\"model\"," : "\"user\",";
    WriteParts(out, turn.Content);
    out += '}';
  }
  out += ']';
  if (!turns.system.empty()) {
    out += ",\"systemInstruction\":{";
    WriteParts(out, turns.system);
    out += '}';
  }
  out += ",\"generationConfig\":{\"temperature\":";
  if (!wire::detail::WriteFloat(out, request.Temperature, 32))
    return std::unexpected(std::string("json: unsupported value: temperature"));
  // Without a positive limit the member is omitted and the service's own limit applies; the
  // Anthropic adapter has to send a default instead.
  if (request.MaxTokens > 0) out += ",\"maxOutputTokens\":" + std::to_string(request.MaxTokens);
  // Closes generationConfig and then the whole body.
  out += "}}";

  UpstreamRequest r;
  // The alt=sse parameter makes the service stream server-sent events, which is the form the line
  // reader of this kind expects.
  r.url =
      BaseOf(p) + "/v1beta/models/" + PathSegment(request.Model) + ":streamGenerateContent?alt=sse";
  r.body = std::move(out);
  r.headers = {"Content-Type: application/json", "x-goog-api-key: " + std::string(key)};
  return r;
}

UpstreamRequest GeminiModels(const types::Provider& p, std::string_view key) {
  UpstreamRequest r;
  r.url = BaseOf(p) + "/v1beta/models";
  r.get = true;
  // No Content-Type, as a GET carries no body.
  r.headers = {"x-goog-api-key: " + std::string(key)};
  return r;
}

std::expected<std::vector<std::string>, std::string> GeminiModelIds(std::string_view body) {
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  // The order of the tests matters: indexing a const document by a missing key is undefined, so
  // contains comes first. A body that failed to parse is not an object and ends here too.
  if (!doc.is_object() || !doc.contains("models") || !doc["models"].is_array())
    return std::unexpected(std::string("the upstream's answer is not a models list"));
  std::vector<std::string> ids;
  for (const auto& entry : doc["models"]) {
    std::string name = TextOf(entry, "name");
    // "models/abc" becomes "abc", since GeminiRequest puts "/models/" before the name itself.
    if (name.starts_with("models/")) name.erase(0, 7);
    if (!name.empty()) ids.push_back(std::move(name));
  }
  // Sorting comes first because unique removes only neighbouring duplicates.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace chat::provider
