#include "utils/trim.hpp"

#include "text/utf8.hpp"

namespace utils {
namespace {

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    utf8::Sequence first = utf8::At(s, 0);
    if (!first.valid || !IsSpace(first.code_point)) break;
    s.remove_prefix(first.length);
  }
  while (!s.empty()) {
    utf8::Sequence last = utf8::Last(s);
    if (!last.valid || !IsSpace(last.code_point)) break;
    s.remove_suffix(last.length);
  }
  return s;
}

std::string_view TrimAscii(std::string_view s, std::string_view chars) {
  const size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

}  // namespace utils
