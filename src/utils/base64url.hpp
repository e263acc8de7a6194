#pragma once
// Base64 with the URL alphabet and no padding (RFC 4648 section 5).
#include <optional>
#include <string>
#include <string_view>

namespace utils {

std::string Base64UrlEncode(std::string_view bytes);
// nullopt for a character outside the alphabet, an impossible length or a
// non-canonical last character.
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace utils
