#pragma once
// Rewrites a split pattern so that \p{L}, \p{N}, the letter categories (\p{Lu} and its
// kin), \p{M}, \s and \S mean what they mean to the
// reference tokenizer rather than to the system PCRE2's Unicode tables (see
// unicode_classes.hpp). Everything else is kept as written.
#include <expected>
#include <string>
#include <string_view>

namespace chat::tokenizer {

std::expected<std::string, std::string> AdaptPatternClasses(std::string_view pattern);

}  // namespace chat::tokenizer
