#pragma once
// The search tokens of chat history. MariaDB's full-text parser splits text at spaces and
// punctuation only, and leaves out words shorter than three characters, so Chinese or
// Japanese text would be one long word and short words none. Each history row is therefore
// stored with a token text of its own under a FULLTEXT index: every run of ASCII letters and
// digits as one word, every other character as the pair it makes with the next one (the last
// of a run alone), and the owner's id, each spelled with letters and digits only and at least
// three characters long. A query made the same way finds candidate rows through the index; the
// caller then checks that the row holds the query as it was typed.
#include <cstdint>
#include <string>
#include <string_view>

namespace search_text {

// The tokens of a stored text of one user, separated by spaces, each once (empty for a text
// of nothing but spaces and punctuation).
std::string IndexText(uint64_t user_id, std::string_view content);

// A boolean-mode full-text expression that every row of the user holding `query` matches;
// empty when the query has nothing to index (only spaces and punctuation).
std::string MatchExpression(uint64_t user_id, std::string_view query);

// A LIKE pattern for rows holding the query anywhere ('\' escapes).
std::string LikePattern(std::string_view query);

// Plain text around the first place the query occurs (letter case of ASCII ignored), on one
// line and at most max_chars characters; the text's start when the query is not found.
std::string Snippet(std::string_view content, std::string_view query, size_t max_chars = 160);

}  // namespace search_text
