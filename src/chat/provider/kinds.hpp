#pragma once
// The adapters of the kinds, behind adapter.hpp.
#include "chat/provider/adapter.hpp"

namespace chat::provider {

// The base address without its trailing slashes, and a model name made safe for a path.
std::string BaseOf(const types::Provider& provider);
std::string PathSegment(std::string_view text);

UpstreamRequest OpenAiRequest(const types::Provider& p, std::string body, std::string_view key);
UpstreamRequest AzureRequest(const types::Provider& p, std::string_view model, std::string body,
                             std::string_view key);
std::expected<std::string, std::string> OpenAiBody(const types::ApiRequest& request);
UpstreamRequest OpenAiModels(const types::Provider& p, std::string_view key);
UpstreamRequest AzureModels(const types::Provider& p, std::string_view key);
// The ids of a models list ({"data":[{"id":...}]}, as Anthropic's list has them too),
// sorted, each once.
std::expected<std::vector<std::string>, std::string> OpenAiModelIds(std::string_view body);
std::expected<StreamEvent, std::string> OpenAiEvent(std::string_view json);
ErrorAnswer OpenAiError(long status, std::string_view body);

std::expected<UpstreamRequest, std::string> AnthropicRequest(const types::Provider& p,
                                                             const types::ApiRequest& request,
                                                             std::string_view key);
UpstreamRequest AnthropicModels(const types::Provider& p, std::string_view key);
std::expected<StreamEvent, std::string> AnthropicEvent(std::string_view json);
ErrorAnswer AnthropicError(long status, std::string_view body);

std::expected<UpstreamRequest, std::string> GeminiRequest(const types::Provider& p,
                                                          const types::ApiRequest& request,
                                                          std::string_view key);
UpstreamRequest GeminiModels(const types::Provider& p, std::string_view key);
std::expected<std::vector<std::string>, std::string> GeminiModelIds(std::string_view body);
std::expected<StreamEvent, std::string> GeminiEvent(std::string_view json);
ErrorAnswer GeminiError(long status, std::string_view body);

}  // namespace chat::provider

#include <nlohmann/json_fwd.hpp>
#include <span>

namespace chat::provider {

// One way a kind's error document tells its class: the error object's code, or a phrase in
// its message.
struct ErrorSign {
  enum class In { Code, Message } in;
  std::string_view text;
  ErrorClass type;
};
// The answer of an error body whose document is {"error": {"message", <code_member>}}: the
// class of its status unless a sign says more (the first that matches, in order).
ErrorAnswer ReadErrorAnswer(long status, std::string_view body, std::string_view code_member,
                            std::span<const ErrorSign> signs);

// The error document of a body: the body itself, the first element of a list, or the
// first "data:" line; a discarded value when there is none.
nlohmann::json ErrorDocumentOf(std::string_view body);
// The class a status gives when the document says nothing more particular.
ErrorClass ClassOfStatus(long status);
// A member's text, empty when it is absent or not a string.
std::string TextOf(const nlohmann::json& object, std::string_view name);

}  // namespace chat::provider
