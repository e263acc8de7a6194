/*
 * Turns a model name into an encoding name through two constant tables, then counts a text's
 * tokens with the encoder found under that name. The whole-name table is searched before the
 * prefix table, and a name in neither gives an empty view, which CalcTokens passes on to the
 * encoder lookup. That lookup's error text is what the caller gets when no encoder comes back.
 */
#include "chat/tokens.hpp"

#include <array>
#include <utility>

#include "chat/tokenizer/encodings.hpp"

namespace chat {
namespace {

using namespace std::string_view_literals;

// Both columns view string literals, so the encoding name handed out stays valid for the whole run
// of the program.
constexpr auto kModels = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"gpt-4o"sv, "o200k_base"sv},
    {"chatgpt-4o-latest"sv, "o200k_base"sv},
    {"gpt-4.1"sv, "o200k_base"sv},
    {"o1"sv, "o200k_base"sv},
    {"o3"sv, "o200k_base"sv},
    {"o4-mini"sv, "o200k_base"sv},
    {"gpt-5"sv, "o200k_base"sv},

    {"gpt-4"sv, "cl100k_base"sv},
    {"gpt-3.5-turbo"sv, "cl100k_base"sv},
    {"text-embedding-ada-002"sv, "cl100k_base"sv},

    {"text-davinci-003"sv, "p50k_base"sv},
    {"text-davinci-002"sv, "p50k_base"sv},
    {"code-davinci-002"sv, "p50k_base"sv},
    {"code-davinci-001"sv, "p50k_base"sv},
    {"code-cushman-002"sv, "p50k_base"sv},
    {"code-cushman-001"sv, "p50k_base"sv},
    {"davinci-codex"sv, "p50k_base"sv},
    {"cushman-codex"sv, "p50k_base"sv},

    {"text-davinci-edit-001"sv, "p50k_edit"sv},
    {"code-davinci-edit-001"sv, "p50k_edit"sv},

    {"text-davinci-001"sv, "r50k_base"sv},
    {"text-curie-001"sv, "r50k_base"sv},
    {"text-babbage-001"sv, "r50k_base"sv},
    {"text-ada-001"sv, "r50k_base"sv},
    {"davinci"sv, "r50k_base"sv},
    {"curie"sv, "r50k_base"sv},
    {"babbage"sv, "r50k_base"sv},
    {"ada"sv, "r50k_base"sv},
    {"text-similarity-davinci-001"sv, "r50k_base"sv},
    {"text-similarity-curie-001"sv, "r50k_base"sv},
    {"text-similarity-babbage-001"sv, "r50k_base"sv},
    {"text-similarity-ada-001"sv, "r50k_base"sv},
    {"text-search-davinci-doc-001"sv, "r50k_base"sv},
    {"text-search-curie-doc-001"sv, "r50k_base"sv},
    {"text-search-babbage-doc-001"sv, "r50k_base"sv},
    {"text-search-ada-doc-001"sv, "r50k_base"sv},
    {"code-search-babbage-code-001"sv, "r50k_base"sv},
    {"code-search-ada-code-001"sv, "r50k_base"sv},

    // Named, but no encoding by that name is built in: counting for it fails.
    {"gpt2"sv, "gpt2"sv},
});

// The dated and sized variants of the current families ("gpt-4o-mini", "o3-2025-04-16").
// The older families stay matched by whole name only: "gpt-4-32k" has no encoding.
constexpr auto kModelPrefixes = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"gpt-4o-"sv, "o200k_base"sv},
    {"gpt-4.1-"sv, "o200k_base"sv},
    {"o1-"sv, "o200k_base"sv},
    {"o3-"sv, "o200k_base"sv},
    {"o4-mini-"sv, "o200k_base"sv},
    {"gpt-5-"sv, "o200k_base"sv},
});

}  // namespace

std::string_view EncodingForModel(std::string_view model) {
  for (const auto& [name, encoding] : kModels) {
    if (name == model) return encoding;
  }
  // Each prefix ends in a hyphen: "o1-mini" gets o200k_base through "o1-", while "o10" matches
  // nothing. No prefix starts another, so the order of the table does not affect the result.
  for (const auto& [prefix, encoding] : kModelPrefixes) {
    if (model.starts_with(prefix)) return encoding;
  }
  return {};
}

std::expected<int64_t, std::string> CalcTokens(std::string_view text, std::string_view model) {
  // Looked up before the empty-text shortcut, so a model without an encoding gives an error even
  // for empty text, not 0.
  auto encoding = tokenizer::GetEncoding(EncodingForModel(model));
  if (!encoding) return std::unexpected(encoding.error());
  if (text.empty()) return 0;
  return (*encoding)->Count(text);
}

}  // namespace chat
