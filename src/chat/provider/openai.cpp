// Chat completions, as OpenAI, local model servers and most gateways serve them, and
// Azure OpenAI's deployment form of it.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "chat/provider/kinds.hpp"
#include "utils/json.hpp"

namespace chat::provider {

namespace {

// Azure's API version unless the base address names one ("...?api-version=...").
constexpr std::string_view kAzureApiVersion = "api-version=2024-10-21";

// Splits a base such as "host/?api-version=X" into "host" and "api-version=X". BaseOf would not
// do, because the slash to remove stands before the query. The returned query is a view into the
// provider's BaseUrl or the constant, so the provider must outlive it; the callers copy it into
// their address.
std::pair<std::string, std::string_view> AzureBase(const types::Provider& p) {
  std::string_view url = p.BaseUrl;
  std::string_view query = kAzureApiVersion;
  if (auto q = url.find('?'); q != std::string_view::npos) {
    // A bare "?" at the end names nothing and keeps the default; a non-empty query replaces the
    // default whole.
    if (q + 1 < url.size()) query = url.substr(q + 1);
    url = url.substr(0, q);
  }
  while (url.ends_with('/')) url.remove_suffix(1);
  return {std::string(url), query};
}

}  // namespace

// The body for both the OpenAI and the Azure kind. It fails if the temperature or the messages
// cannot be encoded.
std::expected<std::string, std::string> OpenAiBody(const types::ApiRequest& request) {
  // Written by hand around the shared writer, so that the messages are not copied.
  std::string out = "{\"model\":";
  wire::detail::WriteString(out, request.Model);
  out += ",\"temperature\":";
  if (!wire::detail::WriteFloat(out, request.Temperature, 32))
    return std::unexpected(std::string("json: unsupported value: temperature"));
  out += ",\"max_tokens\":" + std::to_string(request.MaxTokens);
  out += ",\"stream\":true,\"messages\":";
  auto messages = wire::TryEncode(request.Messages);
  if (!messages) return std::unexpected(std::move(messages.error()));
  out += *messages;
  // Asks for the closing line with the token counts, which UsageFollowsFinish tells the reader to
  // wait for and OpenAiEvent picks up.
  out += ",\"stream_options\":{\"include_usage\":true}}";
  return out;
}

UpstreamRequest OpenAiRequest(const types::Provider& p, std::string body, std::string_view key) {
  UpstreamRequest r;
  // Only the endpoint is appended, so a version segment such as "/v1" must already be in the base,
  // whereas the Anthropic and Gemini adapters add their own.
  r.url = BaseOf(p) + "/chat/completions";
  r.body = std::move(body);
  r.headers = {"Content-Type: application/json", "Authorization: Bearer " + std::string(key)};
  return r;
}

UpstreamRequest AzureRequest(const types::Provider& p, std::string_view model, std::string body,
                             std::string_view key) {
  auto [base, query] = AzureBase(p);
  UpstreamRequest r;
  // The deployment is addressed by the model's name, encoded as one path segment, and the query
  // has to come last.
  r.url = base + "/openai/deployments/" + PathSegment(model) + "/chat/completions?" +
          std::string(query);
  r.body = std::move(body);
  // Azure takes the key in a header of its own, not as a bearer token.
  r.headers = {"Content-Type: application/json", "api-key: " + std::string(key)};
  return r;
}

// Entries without a textual id are skipped, and an empty list is a success with no ids; only a
// body without a "data" array is an error.
std::expected<std::vector<std::string>, std::string> OpenAiModelIds(std::string_view body) {
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("data") || !doc["data"].is_array())
    return std::unexpected(std::string("the upstream's answer is not a models list"));
  std::vector<std::string> ids;
  for (const auto& entry : doc["data"]) {
    std::string id = TextOf(entry, "id");
    if (!id.empty()) ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end());
  // Relies on the sort above, as unique only drops equal neighbours.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

UpstreamRequest OpenAiModels(const types::Provider& p, std::string_view key) {
  UpstreamRequest r;
  r.url = BaseOf(p) + "/models";
  r.get = true;
  r.headers = {"Authorization: Bearer " + std::string(key)};
  return r;
}

UpstreamRequest AzureModels(const types::Provider& p, std::string_view key) {
  auto [base, query] = AzureBase(p);
  UpstreamRequest r;
  // The list belongs to the whole resource, so no deployment is named, but the version query is
  // needed here as well.
  r.url = base + "/openai/models?" + std::string(query);
  r.get = true;
  r.headers = {"api-key: " + std::string(key)};
  return r;
}

}  // namespace chat::provider
