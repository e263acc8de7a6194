#include "chat/stream_chunk.hpp"

#include <bit>
#include <boost/beast/core/string.hpp>
#include <cstdint>
#include <cstring>

#include "text/utf8.hpp"
#include "utils/json.hpp"

namespace chat {

namespace {

// The plain shape: an object whose "choices" is null or an array of nulls and objects,
// each with at most one "delta" (null or an object with at most one "role" and one
// "content", each a string or null) and one "finish_reason" (a string or null). Other
// members are checked and skipped whatever they hold. Anything else is left to the
// general reader: a key that matches a member only without regard to case or a member
// named twice (the reader's rules for those, the last of the sorted keys wins and
// objects merge, need the whole document), deep nesting, a number with an exponent or of
// a length that could overflow, any text the JSON grammar refuses. The scanner accepts
// exactly what the reader accepts within that shape: strict JSON, well-formed UTF-8,
// escapes whose surrogates pair.
class PlainChunkScanner {
 public:
  PlainChunkScanner(std::string_view text, types::ApiResponse& out) : text_(text), out_(out) {}

  bool Scan() {
    SkipSpace();
    if (!Eat('{') || !Object(In::Top)) return false;
    SkipSpace();
    return at_ == text_.size();
  }

 private:
  enum class In : uint8_t { Top, Choice, Delta };
  static constexpr int kDepth = 16;
  static constexpr size_t kLongestNumber = 300;

  bool More() const { return at_ < text_.size(); }
  char Peek() const { return More() ? text_[at_] : '\0'; }
  bool Eat(char c) {
    if (Peek() != c || !More()) return false;
    ++at_;
    return true;
  }
  void SkipSpace() {
    while (More()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // The items of a list whose opening bracket is eaten, up to `close`, each read by item.
  template <class Item>
  bool Items(char close, Item item) {
    if (++depth_ > kDepth) return false;
    SkipSpace();
    if (Eat(close)) return --depth_, true;
    for (;;) {
      SkipSpace();
      if (!item()) return false;
      SkipSpace();
      if (Eat(',')) continue;
      if (Eat(close)) return --depth_, true;
      return false;
    }
  }
  // A member's name and colon, the name into `into` unless it is null.
  bool Name(std::string* into) {
    if (!Eat('"') || !String(into)) return false;
    SkipSpace();
    if (!Eat(':')) return false;
    SkipSpace();
    return true;
  }

  // The members of an object whose '{' is eaten.
  bool Object(In in) {
    unsigned seen = 0;
    return Items('}', [&] {
      key_.clear();
      return Name(&key_) && Member(in, seen);
    });
  }

  // A name of the record: false when it is met twice or matched only without case.
  bool Named(std::string_view name, unsigned bit, unsigned& seen, bool& hit) const {
    hit = key_ == name;
    if (!hit) return !boost::beast::iequals(key_, name);
    if (seen & bit) return false;
    seen |= bit;
    return true;
  }

  bool Member(In in, unsigned& seen) {
    bool hit = false;
    switch (in) {
      case In::Top:
        if (!Named("choices", 1, seen, hit)) return false;
        return hit ? Choices() : Skip();
      case In::Choice: {
        auto& choice = out_.Choices.back();
        if (!Named("delta", 1, seen, hit)) return false;
        if (hit) return Delta();
        if (!Named("finish_reason", 2, seen, hit)) return false;
        return hit ? Text(choice.FinishReason) : Skip();
      }
      case In::Delta: {
        auto& delta = out_.Choices.back().Delta;
        if (!Named("role", 1, seen, hit)) return false;
        if (hit) return Text(delta.Role);
        if (!Named("content", 2, seen, hit)) return false;
        return hit ? Text(delta.Content) : Skip();
      }
    }
    return false;
  }

  bool Choices() {
    if (Peek() == 'n') return Word("null");
    if (!Eat('[')) return false;
    return Items(']', [&] {
      if (Peek() == 'n') {
        if (!Word("null")) return false;
        out_.Choices.emplace_back();
        return true;
      }
      if (!Eat('{')) return false;
      out_.Choices.emplace_back();
      return Object(In::Choice);
    });
  }

  bool Delta() {
    if (Peek() == 'n') return Word("null");
    return Eat('{') && Object(In::Delta);
  }

  bool Text(std::string& into) {
    if (Peek() == 'n') return Word("null");
    into.clear();
    return Eat('"') && String(&into);
  }

  // Any value, checked and dropped.
  bool Skip() {
    switch (Peek()) {
      case '"':
        ++at_;
        return String(nullptr);
      case '{':
        ++at_;
        return Items('}', [&] { return Name(nullptr) && Skip(); });
      case '[':
        ++at_;
        return Items(']', [&] { return Skip(); });
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  bool Number() {
    const size_t start = at_;
    Eat('-');
    if (Eat('0')) {
      // no more digits: a leading zero stands alone
    } else if (More() && Digit(Peek()) && Peek() != '0') {
      while (More() && Digit(Peek())) ++at_;
    } else {
      return false;
    }
    if (Eat('.')) {
      if (!More() || !Digit(Peek())) return false;
      while (More() && Digit(Peek())) ++at_;
    }
    // An exponent may overflow to infinity, which the reader refuses: its call.
    if (Peek() == 'e' || Peek() == 'E') return false;
    return at_ - start <= kLongestNumber;
  }

  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool Hex4(char32_t& v) {
    if (text_.size() - at_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = HexValue(text_[at_++]);
      if (d < 0) return false;
      v = v * 16 + static_cast<char32_t>(d);
    }
    return true;
  }
  static void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool Escape(std::string* into) {
    if (!More()) return false;
    const char c = text_[at_++];
    char plain = 0;
    switch (c) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        char32_t cp = 0;
        if (!Hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t low = 0;
          if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (into) AppendUtf8(*into, cp);
        return true;
      }
      default:
        return false;
    }
    if (into) *into += plain;
    return true;
  }
  // Past the plain bytes ahead, eight at a time; stops at or before the first byte that
  // is '"', '\\', a control or not ASCII. Most of a chunk is such runs.
  void SkipPlainWords() {
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t kOnes = 0x0101010101010101ULL;
      constexpr uint64_t kHighs = 0x8080808080808080ULL;
      // The lowest flagged byte of each test is exact; borrows only flag bytes above it.
      auto below = [](uint64_t w, uint64_t n) { return (w - kOnes * n) & ~w & kHighs; };
      while (text_.size() - at_ >= 8) {
        uint64_t w;
        std::memcpy(&w, text_.data() + at_, 8);
        const uint64_t stop = below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1) |
                              below(w, 0x20) | (w & kHighs);
        if (stop) {
          at_ += static_cast<size_t>(std::countr_zero(stop)) / 8;
          return;
        }
        at_ += 8;
      }
    }
  }
  // The rest of a string whose '"' is eaten, into `into` unless it is null.
  bool String(std::string* into) {
    for (;;) {
      const size_t run = at_;
      SkipPlainWords();
      while (More()) {
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++at_;
      }
      if (into) into->append(text_.data() + run, at_ - run);
      if (!More()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++at_;
        if (!Escape(into)) return false;
        continue;
      }
      const auto seq = utf8::At(text_, at_);
      if (!seq.valid) return false;
      if (into) into->append(text_.data() + at_, seq.length);
      at_ += seq.length;
    }
  }

  std::string_view text_;
  types::ApiResponse& out_;
  size_t at_ = 0;
  int depth_ = 0;
  std::string key_;
};

}  // namespace

namespace detail {

bool DecodePlainChunk(std::string_view json, types::ApiResponse& out) {
  out = {};
  return PlainChunkScanner(json, out).Scan();
}

}  // namespace detail

std::expected<void, std::string> DecodeStreamChunk(std::string_view json, types::ApiResponse& out) {
  if (detail::DecodePlainChunk(json, out)) return {};
  out = {};
  return wire::Decode(json, out);
}

}  // namespace chat
