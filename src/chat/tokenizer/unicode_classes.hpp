#pragma once
// Character-class bodies (text to place inside [...] of a PCRE2 pattern) that bring
// PCRE2's Unicode tables in line with the Unicode version the published counts use.
#include <string_view>

namespace chat::tokenizer {

// Letters and numbers that PCRE2's tables are too old to know.
std::string_view ExtraLetters();
std::string_view ExtraNumbers();

// Exactly the Unicode White_Space characters. PCRE2's \s also takes U+180E, which
// stopped being a space in Unicode 6.3.
std::string_view WhiteSpace();

// Code points of a letter category (Lu, Ll, Lt, Lm, Lo) or of the marks (M) that PCRE2's
// tables do not file there; empty for any other name.
std::string_view ExtraInCategory(std::string_view category);

}  // namespace chat::tokenizer
