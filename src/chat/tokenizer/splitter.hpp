#pragma once
// Pre-split of text into the pieces that are merged independently, by an encoding's
// pattern under PCRE2 (JIT, UTF, Unicode properties).
#include <expected>
#include <memory>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace chat::tokenizer {

class Splitter {
 public:
  // Takes the pattern as published; its letter, number and space classes are first
  // brought to the reference's Unicode data.
  static std::expected<Splitter, std::string> Compile(std::string_view pattern);

  // The next piece at or after pos in text (valid UTF-8), moving pos past it. Pieces
  // are never empty: an empty view means the text is used up.
  std::expected<std::string_view, std::string> Next(std::string_view text, size_t& pos) const;

 private:
  struct CodeDeleter {
    void operator()(pcre2_real_code_8* code) const;
  };
  std::unique_ptr<pcre2_real_code_8, CodeDeleter> code_;
  bool jit_ = false;
};

}  // namespace chat::tokenizer
