/*
 * Reads query parameters as trimmed text or whole numbers and turns a page number into a row
 * offset.
 */
#include "handler/param.hpp"

#include <charconv>
#include <limits>

#include "utils/trim.hpp"

namespace param {
std::string GetTrim(const http::Context& ctx, std::string_view name) {
  auto value = ctx.Query(name);
  if (!value) return {};
  return std::string(utils::TrimSpace(*value));
}

bool ParseInt(std::string_view text, int64_t& out) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes '-' only
  // Without the second test "+-5" would lose its plus and pass as -5.
  if (digits.empty() || (digits.front() == '-' && text.front() == '+')) return false;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // Rejects overflow and trailing characters, such as "12a" or "12 ".
  return ec == std::errc{} && end == digits.data() + digits.size();
}

int64_t GetInt(const http::Context& ctx, std::string_view name, int64_t fallback) {
  auto value = ctx.Query(name);
  int64_t parsed = 0;
  if (!value || !ParseInt(*value, parsed)) return fallback;
  return parsed;
}

uint64_t PageOffset(int64_t page, int64_t page_size) {
  // Page 3 of size 20 skips 2 * 20 = 40 rows; page 1 skips none.
  auto before = static_cast<uint64_t>(page - 1);
  auto size = static_cast<uint64_t>(page_size);
  // Dividing first detects overflow before the product could wrap to a small offset. A page_size
  // of 0 would divide by zero.
  if (before > std::numeric_limits<uint64_t>::max() / size)
    return std::numeric_limits<uint64_t>::max();
  return before * size;
}

}  // namespace param
