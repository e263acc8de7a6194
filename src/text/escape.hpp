#pragma once
// The backslash-letter escapes that quoted-text formats share. Each format knows its own
// groups of them and writes every other byte its own way.
#include <string>

namespace text {

enum EscapeGroup : unsigned char {
  kLineEscapes = 1,     // \n \r \t
  kQuoteEscapes = 2,    // \" and a doubled backslash
  kPageEscapes = 4,     // \b \f
  kTerminalEscapes = 8  // \a \v
};
// JSON and TOML basic strings.
inline constexpr unsigned kJsonEscapes = kLineEscapes | kQuoteEscapes | kPageEscapes;
// Go's quoted strings.
inline constexpr unsigned kGoEscapes = kJsonEscapes | kTerminalEscapes;

namespace detail {

struct Letters {
  char letter[128] = {};
  unsigned char group[128] = {};
};

constexpr Letters MakeLetters() {
  constexpr struct {
    char byte, letter;
    EscapeGroup group;
  } kAll[] = {
      {'\n', 'n', kLineEscapes}, {'\r', 'r', kLineEscapes},     {'\t', 't', kLineEscapes},
      {'"', '"', kQuoteEscapes}, {'\\', '\\', kQuoteEscapes},   {'\b', 'b', kPageEscapes},
      {'\f', 'f', kPageEscapes}, {'\a', 'a', kTerminalEscapes}, {'\v', 'v', kTerminalEscapes}};
  Letters table;
  for (const auto& e : kAll) {
    table.letter[static_cast<unsigned char>(e.byte)] = e.letter;
    table.group[static_cast<unsigned char>(e.byte)] = e.group;
  }
  return table;
}

inline constexpr Letters kLetters = MakeLetters();

}  // namespace detail

// The letter that follows the backslash for c, or 0 when none of the groups escapes it.
constexpr char EscapeLetter(unsigned char c, unsigned groups) {
  return c < 128 && (groups & detail::kLetters.group[c]) != 0 ? detail::kLetters.letter[c] : '\0';
}

// Appends the ASCII byte c: as its letter escape when the groups have one, through
// `control(out, c)` when it is another control character (below 0x20, or 0x7f), else as it is.
template <class Control>
void AppendAscii(std::string& out, unsigned char c, unsigned groups, Control&& control) {
  if (const char letter = EscapeLetter(c, groups)) {
    out += '\\';
    out += letter;
  } else if (c < 0x20 || c == 0x7f) {
    control(out, c);
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace text
