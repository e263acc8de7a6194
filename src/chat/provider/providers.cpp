/*
 * Turns the JSON text of the provider settings into a checked list and picks from such a list the
 * provider for a model name. ParseProviders decodes first, then CheckProviders passes entries
 * through CheckAddress and stops at the first fault, so a caller gets one error text. Route and
 * OfferedModels do no checking themselves; both read a trailing '-' in a model entry as the mark
 * of a prefix.
 */
#include "chat/provider/providers.hpp"

#include <set>

#include "utils/json.hpp"

namespace chat::provider {

namespace {

bool IsPrefix(std::string_view entry) { return entry.ends_with('-'); }

bool IsHttpUrl(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme &&
        url.find_first_of(" \r\n\t") == std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

std::optional<Kind> KindOf(std::string_view name) {
  if (name == "openai") return Kind::OpenAI;
  if (name == "azure") return Kind::Azure;
  if (name == "anthropic") return Kind::Anthropic;
  if (name == "gemini") return Kind::Gemini;
  return std::nullopt;
}

std::expected<void, std::string> CheckAddress(const types::Provider& p) {
  if (p.Name.empty()) return std::unexpected(std::string("a provider needs a name"));
  // As long as the key table's column holds.
  if (p.Name.size() > 64) return std::unexpected(std::string("a provider's name is too long"));
  const std::string about = "provider " + p.Name + ": ";
  if (!KindOf(p.Kind))
    return std::unexpected(about + "the kind is one of openai, azure, anthropic, gemini");
  if (!IsHttpUrl(p.BaseUrl))
    return std::unexpected(about + "the base address is an http:// or https:// URL");
  return {};
}

std::expected<void, std::string> CheckProviders(const std::vector<types::Provider>& providers) {
  // Views into the names in `providers`, which outlives the set, so no name is copied.
  std::set<std::string_view> names;
  for (const auto& p : providers) {
    if (auto checked = CheckAddress(p); !checked) return checked;
    const std::string about = "provider " + p.Name + ": ";
    if (!names.insert(p.Name).second) return std::unexpected(about + "the name is taken");
    if (p.Models.empty()) return std::unexpected(about + "it serves no model");
    // A lone "-" would count as a prefix and claim any model name that starts with a dash.
    for (const auto& m : p.Models)
      if (m.empty() || m == "-") return std::unexpected(about + "an empty model name");
  }
  return {};
}

std::expected<std::vector<types::Provider>, std::string> ParseProviders(std::string_view json) {
  types::ProvidersConfig config;
  if (auto decoded = wire::Decode(json, config); !decoded) return std::unexpected(decoded.error());
  if (auto checked = CheckProviders(config.Providers); !checked)
    return std::unexpected(checked.error());
  // A member is not moved implicitly on return; without the move the list would be copied.
  return std::move(config.Providers);
}

// The result points into `providers` and is valid only while that vector is alive and unchanged.
const types::Provider* Route(const std::vector<types::Provider>& providers,
                             std::string_view model) {
  for (const auto& p : providers)
    for (const auto& m : p.Models)
      if (!IsPrefix(m) && m == model) return &p;
  const types::Provider* best = nullptr;
  size_t best_length = 0;
  // For "gpt-4-mini", the entry "gpt-4-" (6) beats "gpt-" (4) in whichever order they come.
  // Between equal lengths the earlier provider stays, as the comparison is strict.
  for (const auto& p : providers)
    for (const auto& m : p.Models)
      if (IsPrefix(m) && m.size() > best_length && model.starts_with(m)) {
        best = &p;
        best_length = m.size();
      }
  return best;
}

std::vector<std::string> OfferedModels(const std::vector<types::Provider>& providers) {
  std::vector<std::string> models;
  for (const auto& p : providers)
    for (const auto& m : p.Models)
      if (!IsPrefix(m)) models.push_back(m);
  return models;
}

}  // namespace chat::provider
