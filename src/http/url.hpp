#pragma once
// Request-target pieces: the decoded path and query parameter values.
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct TargetParts {
  std::string_view path;  // still encoded
  std::string_view query;
};

// Splits origin-form ("/p?q") and absolute-form ("http://h/p?q") targets.
TargetParts SplitTarget(std::string_view target);

// Percent-decodes a path ("+" stays "+"); nullopt for a malformed escape.
std::optional<std::string> DecodePath(std::string_view encoded);

// First value of a parameter in a raw query, "+" read as a blank. Pairs with
// malformed escapes are skipped.
std::optional<std::string> QueryValue(std::string_view raw_query, std::string_view name);

}  // namespace http
