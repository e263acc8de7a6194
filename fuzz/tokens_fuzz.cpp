// The token encoder. Input: an encoding selector byte, then the text. Checked against
// itself (the two merge strategies, decoding, counting) and, for the texts of the
// committed reference table, against the reference counts.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chat/tokenizer/bpe.hpp"
#include "chat/tokenizer/encodings.hpp"
#include "chat/tokens.hpp"
#include "check.hpp"
#include "text/utf8.hpp"

namespace {

using fuzz::Check;

constexpr std::array<const char*, 5> kEncodings = {"cl100k_base", "p50k_base", "p50k_edit",
                                                   "r50k_base", "o200k_base"};
constexpr std::array<const char*, 5> kModels = {"gpt-4", "text-davinci-003",
                                                "text-davinci-edit-001", "davinci", "gpt-4o"};

struct Reference {
  std::string_view text;
  std::array<int64_t, 5> counts;  // in kEncodings order
};
// From tests/chat/tokenizer_test.cpp (npm tiktoken 1.0.22; o200k_base counted with the same
// pin); the seeds hold these texts.
constexpr Reference kReference[] = {
    {"Hello, world!", {4, 4, 4, 4, 4}},
    {"I'LL be there; you're sure? We'VE done it, they'd know. He's \"fine\".",
     {25, 25, 25, 25, 22}},
    {"我们今天讨论分词器的实现，效果很好。", {20, 39, 39, 39, 12}},
    {"int main() {\n    return a + b; // sum\n}\n", {14, 16, 16, 18, 14}},
    {"a          b", {3, 3, 3, 11, 3}},
    {" \t \n \r\n  x", {5, 9, 9, 9, 5}},
    {"3.14159 and 1,000,000 or 0x1F", {17, 15, 15, 15, 17}},
    {"a\xff-b", {4, 4, 4, 4, 4}},
};

// The rescan merge is quadratic; longer pieces are the block merge's alone.
constexpr size_t kScanLimit = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t which = data[0] % kEncodings.size();
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto enc = chat::tokenizer::GetEncoding(kEncodings[which]);
  Check(enc.has_value(), "a built-in encoding does not load");

  auto ids = (*enc)->Encode(text);
  auto count = chat::CalcTokens(text, kModels[which]);
  Check(ids.has_value() == count.has_value(), "encode and count disagree on failing");
  if (!ids) return 0;
  Check(static_cast<int64_t>(ids->size()) == *count, "count differs from the encoded length");
  const std::string decoded = (*enc)->Decode(*ids);
  Check(decoded == utf8::ReplaceInvalid(text), "decoding does not restore the text");
  for (const auto& r : kReference)
    if (r.text == text) Check(*count == r.counts[which], "count differs from the reference");

  if (text.size() <= kScanLimit) {
    chat::tokenizer::Merger scan, blocks;
    const auto a = scan.SplitByScan(text, (*enc)->Ranks());
    const auto b = blocks.SplitByBlocks(text, (*enc)->Ranks());
    Check(std::equal(a.begin(), a.end(), b.begin(), b.end()), "merge strategies disagree");
  }
  return 0;
}
