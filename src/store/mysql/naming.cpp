/*
 * Gives the default logging settings and turns CamelCase names into snake_case ones.
 */
#include <cctype>

#include "store/mysql/db_config.hpp"

namespace store {
namespace {

// The cast matters: the ctype functions are undefined for a negative char.
bool IsUpper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool IsLower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

DbConfig NewDbConfig() {
  return DbConfig{.log_level = LogLevel::Warn, .slow_threshold = std::chrono::milliseconds(200)};
}

std::string SnakeCase(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (IsUpper(c)) {
      // An underscore goes before a capital that follows a lower-case letter or digit, or that
      // ends a run of capitals: "UserID" gives "user_id", "HTTPServer" gives "http_server".
      bool after_word = i > 0 && (IsLower(name[i - 1]) || IsDigit(name[i - 1]));
      bool acronym_end =
          i > 0 && IsUpper(name[i - 1]) && i + 1 < name.size() && IsLower(name[i + 1]);
      if (after_word || acronym_end) out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace store
