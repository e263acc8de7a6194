#pragma once
// Some upstreams cut text by UTF-16 units, so that one line may carry only half of a
// surrogate pair as an escape ("\ud83d", and "\ude00" on the next line). JSON readers
// refuse such a line; here each lone half is written as U+FFFD before the line is read,
// as browsers' JSON parsers end up doing, and the halves at the edges of the content are
// noted so that two adjacent pieces can join them into the one character again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace chat {

struct ContentEdges {
  std::optional<char16_t> leading_low;    // the content starts with a lone low half
  std::optional<char16_t> trailing_high;  // the content ends with a lone high half
};

// The line's JSON with every lone surrogate escape as \ufffd, or nullopt when it has none.
// The edges are those of the first string value of a "content" member.
std::optional<std::string> MendLoneSurrogates(std::string_view json, ContentEdges& edges);

// Joins the halves that adjacent pieces carry. Pieces go in in order; each comes back as
// it is to be shown, a trailing high half held until the next piece shows whether its
// low half follows.
class SurrogateJoiner {
 public:
  std::string Piece(std::string content, const ContentEdges& edges);
  // What is still held at the end of the answer: U+FFFD for a high half never completed.
  std::string Flush();

 private:
  std::optional<char16_t> held_high_;
};

}  // namespace chat
