#include "chat/tokenizer/pattern_classes.hpp"

#include "chat/tokenizer/unicode_classes.hpp"

namespace chat::tokenizer {

namespace {

// The category of a "\\p{Lu}"-style class at the start of text, if it is one we adapt.
std::string_view CategoryAt(std::string_view text) {
  for (std::string_view name : {"Lu", "Ll", "Lt", "Lm", "Lo", "M"}) {
    if (text.starts_with("\\p{") && text.substr(3).starts_with(name) &&
        text.substr(3 + name.size()).starts_with('}'))
      return name;
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> AdaptPatternClasses(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 2048);
  bool in_class = false;
  // Inside [...] the class body is spliced in; outside it gets brackets of its own.
  auto emit = [&](std::string_view body, bool negate) {
    if (in_class) {
      out += body;
    } else {
      out += negate ? "[^" : "[";
      out += body;
      out += ']';
    }
  };
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '\\') {
      if (c == '[' && !in_class) {
        in_class = true;
        out += c;
        // A ']' right after "[" or "[^" is a literal, not the end of the class.
        if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
        if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      } else {
        if (c == ']' && in_class) in_class = false;
        out += c;
      }
      continue;
    }
    if (i + 1 >= pattern.size()) return std::unexpected("split pattern ends in a backslash");
    const std::string_view rest = pattern.substr(i);
    if (rest.starts_with("\\p{L}") || rest.starts_with("\\p{N}")) {
      const bool letter = rest[3] == 'L';
      out += in_class ? "" : "[";
      out += rest.substr(0, 5);
      out += letter ? ExtraLetters() : ExtraNumbers();
      out += in_class ? "" : "]";
      i += 4;
    } else if (auto category = CategoryAt(rest); !category.empty()) {
      out += in_class ? "" : "[";
      out += rest.substr(0, category.size() + 4);
      out += ExtraInCategory(category);
      out += in_class ? "" : "]";
      i += category.size() + 3;
    } else if (rest[1] == 's') {
      emit(WhiteSpace(), false);
      ++i;
    } else if (rest[1] == 'S') {
      if (in_class) return std::unexpected("split pattern: \\S inside a class is not supported");
      emit(WhiteSpace(), true);
      ++i;
    } else if (rest[1] == 'p' || rest[1] == 'P' || rest[1] == 'd' || rest[1] == 'D' ||
               rest[1] == 'w' || rest[1] == 'W') {
      // Would silently keep PCRE2's own tables.
      return std::unexpected("split pattern: unsupported class " + std::string(rest.substr(0, 5)));
    } else {
      out += rest.substr(0, 2);
      ++i;
    }
  }
  if (in_class) return std::unexpected("split pattern: unterminated class");
  return out;
}

}  // namespace chat::tokenizer
