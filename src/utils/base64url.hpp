#pragma once
// Base64 with the URL alphabet and no padding (RFC 4648 section 5).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utils {

std::string Base64UrlEncode(std::string_view bytes);
// The same into out, which holds at least Base64UrlLength(bytes.size()) characters.
constexpr size_t Base64UrlLength(size_t n) { return n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1); }
void Base64UrlEncodeTo(std::string_view bytes, char* out);
// nullopt for a character outside the alphabet, an impossible length or a
// non-canonical last character.
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace utils
