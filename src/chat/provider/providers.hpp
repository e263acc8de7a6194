#pragma once
// The providers of the "providers" settings row: checking the row, and which provider
// serves a model.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/providers.hpp"

namespace chat::provider {

enum class Kind { OpenAI, Azure, Anthropic, Gemini };

// What an error answer means for the prompt and its key.
enum class ErrorClass {
  ContextTooLong,  // the conversation is longer than the model takes
  Overload,        // the service is busy: another key may do
  RateLimit,       // the key is over its rate or quota: another key may do
  Deactivated,     // the key's account is gone
  Other,
};

std::optional<Kind> KindOf(std::string_view name);

// The row's text decoded and checked: a known kind, a unique non-empty name, an http(s)
// base address and at least one model for every provider.
std::expected<std::vector<types::Provider>, std::string> ParseProviders(std::string_view json);
// The name, kind and base address alone: enough to reach the provider.
std::expected<void, std::string> CheckAddress(const types::Provider& provider);
std::expected<void, std::string> CheckProviders(const std::vector<types::Provider>& providers);

// The provider that claims the model: an exact entry first, then the longest prefix entry.
// None: the default provider, the "chat" row's address.
const types::Provider* Route(const std::vector<types::Provider>& providers, std::string_view model);

// The model names the providers claim, prefixes left out.
std::vector<std::string> OfferedModels(const std::vector<types::Provider>& providers);

}  // namespace chat::provider
