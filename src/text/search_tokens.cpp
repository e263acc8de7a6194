#include "text/search_tokens.hpp"

#include <unordered_set>
#include <vector>

#include "text/utf8.hpp"

namespace search_text {
namespace {

// Longer words are cut: the index keeps tokens of at most 84 characters, and the owner's id
// takes up to 21 of them.
constexpr size_t kWordChars = 60;
constexpr char kWordMark = 'w';
constexpr char kPairMark = 'c';

bool IsAsciiWordChar(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Spaces and punctuation beyond ASCII break runs as ASCII punctuation does.
bool IsPunctuation(char32_t c) {
  return (c >= 0x80 && c <= 0xBF) || (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF0F) ||
         (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
         (c >= 0xFF5B && c <= 0xFF65);
}

bool IsPairChar(char32_t c) { return c >= 0x80 && !IsPunctuation(c); }

// Four base-36 digits hold every code point: the tokens of one character all have one length,
// so that a character's prefix never matches another's.
void AppendCodePoint(std::string& out, char32_t c) {
  constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  char digits[4];
  for (int i = 3; i >= 0; --i) {
    digits[i] = kDigits[c % 36];
    c /= 36;
  }
  out.append(digits, 4);
}

// The pieces of a text: words of ASCII letters and digits (lower case) and runs of other
// characters, everything else between them left out.
struct Pieces {
  std::vector<std::string> words;
  std::vector<std::vector<char32_t>> runs;
};

Pieces Split(std::string_view text) {
  Pieces out;
  std::string word;
  std::vector<char32_t> run;
  auto end_word = [&] {
    if (!word.empty()) out.words.push_back(std::move(word));
    word.clear();
  };
  auto end_run = [&] {
    if (!run.empty()) out.runs.push_back(std::move(run));
    run.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const auto seq = utf8::At(text, i);
    i += seq.length;
    const char32_t c = seq.valid ? seq.code_point : 0;
    if (IsAsciiWordChar(c)) {
      end_run();
      if (word.size() < kWordChars)
        word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (IsPairChar(c)) {
      end_word();
      run.push_back(c);
    } else {
      end_word();
      end_run();
    }
  }
  end_word();
  end_run();
  return out;
}

// Every token starts with its owner: "u" and the user id's digits, then the letter of its kind.
// An index entry is then one user's, and a search reads the entries of that user alone
// rather than those of every user holding the word. The id's digits end at the letter, so no
// user's tokens are another's (nor the start of another's).
std::string Owned(uint64_t user_id, char mark) {
  std::string t = "u";
  t += std::to_string(user_id);
  t += mark;
  return t;
}

std::string WordToken(uint64_t user_id, const std::string& word) {
  return Owned(user_id, kWordMark) + word;
}

std::string PairToken(uint64_t user_id, char32_t a, char32_t b) {
  std::string t = Owned(user_id, kPairMark);
  AppendCodePoint(t, a);
  AppendCodePoint(t, b);
  return t;
}

std::string LoneToken(uint64_t user_id, char32_t a) {
  std::string t = Owned(user_id, kPairMark);
  AppendCodePoint(t, a);
  return t;
}

}  // namespace

std::string IndexText(uint64_t user_id, std::string_view content) {
  const Pieces pieces = Split(content);
  std::unordered_set<std::string> seen;
  std::string out;
  auto add = [&](std::string token) {
    if (!seen.insert(token).second) return;
    if (!out.empty()) out += ' ';
    out += token;
  };
  for (const auto& w : pieces.words) add(WordToken(user_id, w));
  for (const auto& run : pieces.runs) {
    for (size_t i = 0; i + 1 < run.size(); ++i) add(PairToken(user_id, run[i], run[i + 1]));
    add(LoneToken(user_id, run.back()));
  }
  return out;
}

std::string MatchExpression(uint64_t user_id, std::string_view query) {
  const Pieces pieces = Split(query);
  std::unordered_set<std::string> seen;
  std::string out;
  auto add = [&](std::string term) {
    if (!seen.insert(term).second) return;
    if (!out.empty()) out += ' ';
    out += '+';
    out += term;
  };
  // A word of the query may be the start of a longer one in the text; a lone character may
  // start a pair or stand at the end of a run.
  for (const auto& w : pieces.words) add(WordToken(user_id, w) + "*");
  for (const auto& run : pieces.runs) {
    if (run.size() == 1) {
      add(LoneToken(user_id, run.front()) + "*");
      continue;
    }
    for (size_t i = 0; i + 1 < run.size(); ++i) add(PairToken(user_id, run[i], run[i + 1]));
  }
  return out;
}

std::string LikePattern(std::string_view query) {
  std::string out = "%";
  for (char c : query) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

std::string Snippet(std::string_view content, std::string_view query, size_t max_chars) {
  constexpr size_t kBefore = 40;  // characters shown ahead of the match
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  size_t at = 0;
  if (!query.empty() && query.size() <= content.size()) {
    for (size_t i = 0; i + query.size() <= content.size(); ++i) {
      size_t k = 0;
      while (k < query.size() && lower(content[i + k]) == lower(query[k])) ++k;
      if (k == query.size()) {
        at = i;
        break;
      }
    }
  }
  // Step back kBefore characters from the match, on character starts.
  std::vector<size_t> starts;
  for (size_t i = 0; i < at;) {
    starts.push_back(i);
    i += utf8::At(content, i).length;
  }
  size_t from = starts.size() > kBefore ? starts[starts.size() - kBefore] : 0;
  std::string out;
  if (from > 0) out += "…";
  size_t chars = from > 0 ? 1 : 0;
  bool space = false;
  size_t i = from;
  for (; i < content.size() && chars < max_chars;) {
    const auto seq = utf8::At(content, i);
    const char c = content[i];
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      space = !out.empty();
      i += seq.length;
      continue;
    }
    if (space) {
      out += ' ';
      ++chars;
      space = false;
      if (chars >= max_chars) break;
    }
    if (seq.valid) out.append(content.substr(i, seq.length));
    ++chars;
    i += seq.length;
  }
  if (i < content.size() && chars >= max_chars) {
    // The ellipsis takes the place of the last character.
    const size_t last = utf8::Last(out).length;
    out.resize(out.size() - last);
    out += "…";
  }
  return out;
}

}  // namespace search_text
