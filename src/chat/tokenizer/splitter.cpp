#define PCRE2_CODE_UNIT_WIDTH 8
#include "chat/tokenizer/splitter.hpp"

#include <pcre2.h>

#include "chat/tokenizer/pattern_classes.hpp"

namespace chat::tokenizer {
namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};

std::string ErrorText(int code) {
  PCRE2_UCHAR buf[256];
  if (pcre2_get_error_message(code, buf, sizeof buf) < 0)
    return "PCRE2 error " + std::to_string(code);
  return reinterpret_cast<const char*>(buf);
}

// Per thread, so concurrent encoders share no mutable state. One ovector pair suffices:
// only the whole match is used. PCRE2's default JIT stack covers these patterns even on
// runs of megabytes; should a pattern ever exceed it, the interpreter takes over.
struct ThreadMatchState {
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data{pcre2_match_data_create(1, nullptr)};
};

ThreadMatchState& MatchState() {
  thread_local ThreadMatchState state;
  return state;
}

}  // namespace

void Splitter::CodeDeleter::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

std::expected<Splitter, std::string> Splitter::Compile(std::string_view written) {
  auto pattern = AdaptPatternClasses(written);
  if (!pattern) return std::unexpected(pattern.error());
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern->data()), pattern->size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (code == nullptr) {
    return std::unexpected("split pattern: " + ErrorText(error) + " at offset " +
                           std::to_string(offset));
  }
  Splitter s;
  s.code_.reset(code);
  // Without JIT (an unsupported platform) the interpreter gives the same pieces, slower.
  s.jit_ = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  return s;
}

std::expected<std::string_view, std::string> Splitter::Next(std::string_view text,
                                                            size_t& pos) const {
  ThreadMatchState& st = MatchState();
  if (!st.data) return std::unexpected("split: out of memory");
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  while (pos < text.size()) {
    int rc =
        jit_ ? pcre2_jit_match(code_.get(), subject, text.size(), pos, 0, st.data.get(), nullptr)
             : PCRE2_ERROR_JIT_BADOPTION;
    if (rc == PCRE2_ERROR_JIT_BADOPTION || rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(code_.get(), subject, text.size(), pos, PCRE2_NO_UTF_CHECK, st.data.get(),
                       nullptr);
    }
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return std::unexpected("split: " + ErrorText(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(st.data.get());
    const size_t begin = ov[0], end = ov[1];
    if (end > begin) {
      pos = end;
      return text.substr(begin, end - begin);
    }
    // An empty match yields no token; step over one character so the search moves on.
    pos = begin + 1;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  pos = text.size();
  return std::string_view{};
}

}  // namespace chat::tokenizer
