/*
 * Hands out one shared Encoding per rank file, built when a name is first asked for. GetEncoding
 * picks a static slot by name and LoadOnce fills it, keeping either the encoding or its error
 * text. The returned pointers lead into those slots, so callers never own them.
 */
#include "chat/tokenizer/encodings.hpp"

#include <mutex>
#include <optional>
#include <span>

// Rank files linked in by the assembler source that cmake/modules/tokenizer.cmake generates.
extern "C" {
extern const unsigned char vesperine_bpe_cl100k_base[];
extern const unsigned char vesperine_bpe_cl100k_base_end[];
extern const unsigned char vesperine_bpe_o200k_base[];
extern const unsigned char vesperine_bpe_o200k_base_end[];
extern const unsigned char vesperine_bpe_p50k_base[];
extern const unsigned char vesperine_bpe_p50k_base_end[];
extern const unsigned char vesperine_bpe_r50k_base[];
extern const unsigned char vesperine_bpe_r50k_base_end[];
}

namespace chat::tokenizer {
namespace {

// The optional stays empty until the load, since an Encoding cannot be default-constructed.
struct Loaded {
  std::once_flag once;
  std::optional<std::expected<Encoding, std::string>> encoding;
};

const Encoding* LoadOnce(Loaded& slot, const unsigned char* begin, const unsigned char* end,
                         std::string& error) {
  // Threads arriving during a load wait here for it to finish. A failed load returns a value
  // instead of throwing, so the flag is still set and later calls get the stored error without
  // another attempt.
  std::call_once(slot.once, [&] {
    slot.encoding.emplace(Encoding::Load(std::span(begin, static_cast<size_t>(end - begin))));
  });
  if (!*slot.encoding) {
    error = slot.encoding->error();
    return nullptr;
  }
  // The first star opens the optional, the second the expected.
  return &**slot.encoding;
}

}  // namespace

std::expected<const Encoding*, std::string> GetEncoding(std::string_view name) {
  static Loaded cl100k, o200k, p50k, r50k;
  std::string error;
  const Encoding* e = nullptr;
  if (name == "cl100k_base") {
    e = LoadOnce(cl100k, vesperine_bpe_cl100k_base, vesperine_bpe_cl100k_base_end, error);
  } else if (name == "o200k_base") {
    e = LoadOnce(o200k, vesperine_bpe_o200k_base, vesperine_bpe_o200k_base_end, error);
  } else if (name == "p50k_base" || name == "p50k_edit") {
    // p50k_edit differs from p50k_base only in special tokens, which we never emit.
    e = LoadOnce(p50k, vesperine_bpe_p50k_base, vesperine_bpe_p50k_base_end, error);
  } else if (name == "r50k_base") {
    e = LoadOnce(r50k, vesperine_bpe_r50k_base, vesperine_bpe_r50k_base_end, error);
  } else {
    return std::unexpected("getEncoding: Unknown encoding: " + std::string(name));
  }
  // The prefix is the requested name, so a failure in the shared p50k slot reads "p50k_edit: ..."
  // for a caller who asked for that.
  if (e == nullptr) return std::unexpected(std::string(name) + ": " + error);
  return e;
}

}  // namespace chat::tokenizer
