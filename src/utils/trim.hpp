#pragma once
// Trimming white space off both ends of a text.
#include <string_view>

namespace utils {

// Unicode white space, as users paste it (U+3000 from CJK input methods, NBSP, ...).
std::string_view TrimSpace(std::string_view s);

// The given ASCII characters: protocol text such as header values.
std::string_view TrimAscii(std::string_view s, std::string_view chars = " \t\r\n");

}  // namespace utils
