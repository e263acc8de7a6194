/*
 * Routes each operation of the chat engine to the adapter of the provider's kind, and holds the
 * two address helpers those adapters share. Requests start from a stored provider, whose kind is
 * looked up by KindOf; answers are read with a Kind the caller already has. No state is kept
 * between calls, so the same kind must be passed for an answer as its request was built with.
 */
#include "chat/provider/adapter.hpp"

#include <cctype>

#include "chat/provider/kinds.hpp"

namespace chat::provider {

// The adapters append paths that begin with a slash, so a base ending in one or more slashes would
// otherwise give a doubled one.
std::string BaseOf(const types::Provider& provider) {
  std::string_view base = provider.BaseUrl;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

// Percent-encodes byte by byte, so "a/b" becomes "a%2Fb" (0x2F gives digits 2 and 15) and a model
// name cannot add a path level. The bytes are read as unsigned because a negative char would be
// invalid for isalnum and would index outside kHex.
std::string PathSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::expected<UpstreamRequest, std::string> BuildRequest(const types::Provider& provider,
                                                         const types::ApiRequest& request,
                                                         std::string_view key) {
  // A kind that KindOf does not know is handled as OpenAI; ModelsRequest does the same, so both
  // calls reach the same service.
  switch (KindOf(provider.Kind).value_or(Kind::OpenAI)) {
    case Kind::OpenAI: {
      auto body = OpenAiBody(request);
      if (!body) return std::unexpected(std::move(body.error()));
      return OpenAiRequest(provider, std::move(*body), key);
    }
    case Kind::Azure: {
      auto body = OpenAiBody(request);
      if (!body) return std::unexpected(std::move(body.error()));
      return AzureRequest(provider, request.Model, std::move(*body), key);
    }
    case Kind::Anthropic:
      return AnthropicRequest(provider, request, key);
    case Kind::Gemini:
      return GeminiRequest(provider, request, key);
  }
  return std::unexpected(std::string("unknown provider kind"));
}

UpstreamRequest ModelsRequest(const types::Provider& provider, std::string_view key) {
  switch (KindOf(provider.Kind).value_or(Kind::OpenAI)) {
    case Kind::OpenAI:
      return OpenAiModels(provider, key);
    case Kind::Azure:
      return AzureModels(provider, key);
    case Kind::Anthropic:
      return AnthropicModels(provider, key);
    case Kind::Gemini:
      return GeminiModels(provider, key);
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> ModelIdsOf(Kind kind, std::string_view body) {
  if (kind == Kind::Gemini) return GeminiModelIds(body);
  return OpenAiModelIds(body);
}

std::expected<StreamEvent, std::string> ReadEvent(Kind kind, std::string_view json) {
  switch (kind) {
    case Kind::OpenAI:
    case Kind::Azure:
      return OpenAiEvent(json);
    case Kind::Anthropic:
      return AnthropicEvent(json);
    case Kind::Gemini:
      return GeminiEvent(json);
  }
  return StreamEvent{};
}

// OpenAiBody asks for that extra line, so a reader that stopped at the finish would lose the
// counts. The other kinds' readers take counts from the finishing event itself.
bool UsageFollowsFinish(Kind kind) { return kind == Kind::OpenAI || kind == Kind::Azure; }

ErrorAnswer ClassifyError(Kind kind, long status, std::string_view body) {
  switch (kind) {
    case Kind::OpenAI:
    case Kind::Azure:
      return OpenAiError(status, body);
    case Kind::Anthropic:
      return AnthropicError(status, body);
    case Kind::Gemini:
      return GeminiError(status, body);
  }
  return {};
}

}  // namespace chat::provider
