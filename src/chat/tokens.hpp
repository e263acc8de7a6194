#pragma once
// Token counts of chat text under the encoding of the model it is sent to.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace chat {

// The encoding name for a model, matched on the whole name (the current OpenAI families
// also by prefix); empty for an unknown model.
std::string_view EncodingForModel(std::string_view model);

// Number of tokens of text under the model's encoding, or the error text.
std::expected<int64_t, std::string> CalcTokens(std::string_view text, std::string_view model);

}  // namespace chat
