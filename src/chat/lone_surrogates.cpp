/*
 * Repairs characters that a stream splits between two JSON lines, leaving half a surrogate pair in
 * each. MendLoneSurrogates works on the raw line: it replaces each lone half by an escaped U+FFFD
 * and notes in the edges which halves stood at the ends of the content string. SurrogateJoiner
 * then takes the decoded content with those edges, holds back a trailing high half and joins it
 * with the next piece's leading low half. Pieces have to arrive in stream order, with Flush after
 * the last.
 */
#include "chat/lone_surrogates.hpp"

namespace chat {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kReplacementEscape = "\\ufffd";

bool IsHigh(unsigned v) { return v >= 0xD800 && v <= 0xDBFF; }
bool IsLow(unsigned v) { return v >= 0xDC00 && v <= 0xDFFF; }

// The value of "\uXXXX" at text[at], or nullopt when there is no such escape.
std::optional<unsigned> EscapeAt(std::string_view text, size_t at) {
  // Requires at <= text.size(), or the unsigned subtraction wraps. The look-ahead at i + 6 keeps
  // to this because a full escape was already found at i.
  if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned v = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unsigned d = 0;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    v = v * 16 + d;
  }
  return v;
}

// Writes the four-byte form only, which fits what a surrogate pair encodes, U+10000 and up:
// U+1F600 becomes F0 9F 98 80.
void AppendUtf8(std::string& out, char32_t cp) {
  out += static_cast<char>(0xF0 | (cp >> 18));
  out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

}  // namespace

std::optional<std::string> MendLoneSurrogates(std::string_view json, ContentEdges& edges) {
  edges = {};
  // Most lines have no surrogate escape at all: one search, nothing copied.
  bool any = false;
  // This scan may stop at an escaped backslash followed by "ud83d", which is no surrogate; the
  // full pass below steps over escapes in pairs and then reports nothing mended.
  for (size_t at = json.find("\\u"); at != std::string_view::npos; at = json.find("\\u", at + 2)) {
    if (auto v = EscapeAt(json, at); v && (IsHigh(*v) || IsLow(*v))) {
      any = true;
      break;
    }
  }
  if (!any) return std::nullopt;

  std::string out;
  out.reserve(json.size() + 8);
  bool mended = false;
  bool in_string = false;
  size_t string_start = 0;
  std::string_view last_string;   // the string just closed, a key if ':' follows it
  bool value_of_content = false;  // the open string is the value of a "content" member
  bool content_seen = false;
  for (size_t i = 0; i < json.size();) {
    const char c = json[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
        string_start = i + 1;
        value_of_content = false;
        // A value string follows its key's ':' after white space only.
        size_t k = out.size();
        while (k > 0 && (out[k - 1] == ' ' || out[k - 1] == '\t' || out[k - 1] == '\n' ||
                         out[k - 1] == '\r'))
          --k;
        // Keys are compared as raw text, and only the first "content" string value in the line, at
        // whatever depth, can set the edges.
        if (k > 0 && out[k - 1] == ':' && last_string == "content" && !content_seen) {
          value_of_content = true;
          content_seen = true;
        }
      }
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      last_string = json.substr(string_start, i - string_start);
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    const auto v = EscapeAt(json, i);
    if (!v) {
      // Any other escape: its two characters as they are (a bad one is the reader's to refuse).
      out.append(json.substr(i, 2));
      // Skipping both characters keeps an escaped quote from closing the string.
      i += 2;
      continue;
    }
    if (IsHigh(*v)) {
      if (auto low = EscapeAt(json, i + 6); low && IsLow(*low)) {
        out.append(json.substr(i, 12));
        i += 12;
        continue;
      }
      // Only a half touching the closing quote can continue in the next piece; one further inside
      // is simply replaced.
      if (value_of_content && i + 6 < json.size() && json[i + 6] == '"')
        edges.trailing_high = static_cast<char16_t>(*v);
    } else if (IsLow(*v)) {
      if (value_of_content && i == string_start) edges.leading_low = static_cast<char16_t>(*v);
    } else {
      out.append(json.substr(i, 6));
      i += 6;
      continue;
    }
    out += kReplacementEscape;
    mended = true;
    i += 6;
  }
  // Edges are set only on paths that also mend, so nullopt implies empty edges.
  if (!mended) return std::nullopt;
  return out;
}

std::string SurrogateJoiner::Piece(std::string content, const ContentEdges& edges) {
  std::string out;
  if (held_high_) {
    if (edges.leading_low && content.starts_with(kReplacement)) {
      // For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(*held_high_) - 0xD800) << 10) +
                          (static_cast<char32_t>(*edges.leading_low) - 0xDC00);
      AppendUtf8(out, cp);
      content.erase(0, kReplacement.size());
    } else {
      // A piece that does not begin with a low half, even an empty one, ends the wait, and the
      // held half becomes U+FFFD ahead of it.
      out += kReplacement;
    }
    held_high_.reset();
  }
  if (out.empty()) {
    out = std::move(content);
  } else {
    out += content;
  }
  // The replacement character is taken off again until the next piece shows whether its other half
  // follows.
  if (edges.trailing_high && out.ends_with(kReplacement)) {
    out.resize(out.size() - kReplacement.size());
    held_high_ = edges.trailing_high;
  }
  return out;
}

// Releases a half whose partner never came; a second call returns an empty string.
std::string SurrogateJoiner::Flush() {
  if (!held_high_) return {};
  held_high_.reset();
  return std::string(kReplacement);
}

}  // namespace chat
