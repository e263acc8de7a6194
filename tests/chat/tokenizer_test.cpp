#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chat/tokenizer/bpe.hpp"
#include "chat/tokenizer/encodings.hpp"
#include "chat/tokens.hpp"
#include "text/utf8.hpp"

namespace {

using chat::CalcTokens;
using chat::tokenizer::GetEncoding;
using chat::tokenizer::Rank;

constexpr std::array<const char*, 4> kEncodings = {"cl100k_base", "p50k_base", "p50k_edit",
                                                   "r50k_base"};
// One model per encoding, in kEncodings order, to reach each through CalcTokens.
constexpr std::array<const char*, 4> kModels = {"gpt-4", "text-davinci-003",
                                                "text-davinci-edit-001", "davinci"};

struct CountCase {
  std::string text;
  std::array<int64_t, 4> counts;  // in kEncodings order
};

// Counts from the reference tokenizer (npm tiktoken 1.0.22, markers as plain text),
// printed by scripts/tokenizer_expected.mjs. Invalid UTF-8 is compared with what the
// reference counts for the same bytes decoded by JavaScript (U+FFFD per bad sequence).
const std::vector<CountCase>& Cases() {
  static const std::vector<CountCase> cases = {
      {"", {0, 0, 0, 0}},
      {"Hello, world!", {4, 4, 4, 4}},
      {"I'LL be there; you're sure? We'VE done it, they'd know. He's \"fine\".", {25, 25, 25, 25}},
      {"I'LL", {3, 3, 3, 3}},
      {"我们今天讨论分词器的实现，效果很好。", {20, 39, 39, 39}},
      {"混合 text 与 English，数字 2024 年。", {15, 22, 22, 22}},
      {"int main() {\n    return a + b; // sum\n}\n", {14, 16, 16, 18}},
      {"def f(x):\n\treturn {\"k\": [1, 2, 3]}\n", {17, 19, 19, 19}},
      {"I \u2764\ufe0f \U0001F355 and \U0001F468\u200d\U0001F469\u200d\U0001F467!",
       {20, 19, 19, 19}},
      {"a          b", {3, 3, 3, 11}},
      {"\n\n\n   \n", {2, 4, 4, 6}},
      {"trailing   ", {3, 3, 3, 5}},
      {" \t \n \r\n  x", {5, 9, 9, 9}},
      {"<|endoftext|>", {7, 7, 7, 7}},
      {"prefix <|fim_prefix|> middle<|fim_middle|><|endofprompt|>", {21, 25, 25, 25}},
      {"1234567", {3, 3, 3, 3}},
      {"3.14159 and 1,000,000 or 0x1F", {17, 15, 15, 15}},
      {"caf\u00e9 na\u00efve \u00c5ngstr\u00f6m stra\u00dfe", {11, 13, 13, 13}},
      {"x\u180e'sy", {6, 6, 6, 6}},
      {"\U0001D2C0\U0001D2C1\U0001D2C2\U0001D2C3 x\U0001D2C0's", {17, 17, 17, 17}},
      {"x\U00010D50's x\U00010940's", {13, 13, 13, 13}},
      {"a\xff-b", {4, 4, 4, 4}},
      {"\xed\xa0\x80z\xf0\x9f\x98", {3, 3, 3, 3}},
  };
  return cases;
}

// The same deterministic letter run as scripts/tokenizer_expected.mjs: one piece of
// 10000 bytes, which takes the heap merge.
std::string LongLetterRun() {
  std::string s;
  for (int64_t i = 0; i < 10000; ++i) s += static_cast<char>('a' + (i * i * 7 + i * 3) % 26);
  return s;
}

TEST(Tokenizer, CountsMatchReference) {
  for (const CountCase& c : Cases()) {
    for (size_t e = 0; e < kEncodings.size(); ++e) {
      SCOPED_TRACE(testing::Message() << kEncodings[e] << " \"" << c.text << "\"");
      auto n = CalcTokens(c.text, kModels[e]);
      ASSERT_TRUE(n.has_value()) << n.error();
      EXPECT_EQ(*n, c.counts[e]);
    }
  }
}

TEST(Tokenizer, LongPieceMatchesReference) {
  const std::string text = LongLetterRun();
  for (const char* model : kModels) {
    SCOPED_TRACE(model);
    EXPECT_EQ(CalcTokens(text, model), 4615);
  }
}

// Pieces of megabytes, with the counts the earlier heap merge gave for them: a change of
// merge strategy must not move a count. The generators are fixed, so the texts are too.
TEST(Tokenizer, MegabytePiecesKeepTheirCounts) {
  std::mt19937 rng(20261220);
  std::string bytes(1 << 20, '\0');
  for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
  rng.seed(20261220);
  std::string letters(1 << 20, 'a');
  for (char& c : letters) c = static_cast<char>('a' + rng() % 26);
  struct Case {
    const char* name;
    std::string text;
    std::array<int64_t, 2> counts;  // cl100k_base, r50k_base
  };
  const std::vector<Case> cases = {
      {"one repeated character", std::string(1 << 20, 'a'), {131072, 262144}},
      {"random bytes", std::move(bytes), {819278, 837130}},
      {"random letters", std::move(letters), {567007, 625291}},
  };
  const char* encodings[] = {"cl100k_base", "r50k_base"};
  for (const Case& c : cases) {
    for (size_t e = 0; e < 2; ++e) {
      SCOPED_TRACE(testing::Message() << c.name << " / " << encodings[e]);
      auto enc = GetEncoding(encodings[e]);
      ASSERT_TRUE(enc.has_value()) << enc.error();
      EXPECT_EQ((*enc)->Count(c.text), c.counts[e]);
    }
  }
}

TEST(Tokenizer, IdsMatchReference) {
  struct IdCase {
    const char* encoding;
    std::string text;
    std::vector<Rank> ids;
  };
  const std::vector<IdCase> cases = {
      {"cl100k_base", "Hello, world!", {9906, 11, 1917, 0}},
      {"r50k_base", "Hello, world!", {15496, 11, 995, 0}},
      {"cl100k_base", "I'LL", {40, 6, 4178}},
      {"p50k_base", "I'LL", {40, 6, 3069}},
      // Markers are ordinary text, never the special token (100257 / 50256).
      {"cl100k_base", "<|endoftext|>", {27, 91, 8862, 728, 428, 91, 29}},
      {"p50k_edit", "<|endoftext|>", {27, 91, 437, 1659, 5239, 91, 29}},
      {"cl100k_base",
       "我们今天讨论分词器的实现，效果很好。",
       {98739, 37271, 36827, 10414, 101,   68931, 17620, 6744, 235,   32648,
        9554,  41073, 47551, 3922,  60455, 28873, 17599, 230,  53901, 1811}},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.encoding << " \"" << c.text << "\"");
    auto enc = GetEncoding(c.encoding);
    ASSERT_TRUE(enc.has_value()) << enc.error();
    auto ids = (*enc)->Encode(c.text);
    ASSERT_TRUE(ids.has_value()) << ids.error();
    EXPECT_EQ(*ids, c.ids);
  }
}

TEST(Tokenizer, DecodeRestoresValidText) {
  for (const char* name : kEncodings) {
    auto enc = GetEncoding(name);
    ASSERT_TRUE(enc.has_value()) << enc.error();
    for (const CountCase& c : Cases()) {
      if (!utf8::IsValid(c.text)) continue;
      SCOPED_TRACE(testing::Message() << name << " \"" << c.text << "\"");
      auto ids = (*enc)->Encode(c.text);
      ASSERT_TRUE(ids.has_value()) << ids.error();
      EXPECT_EQ((*enc)->Decode(*ids), c.text);
      EXPECT_EQ(static_cast<int64_t>(ids->size()), (*enc)->Count(c.text));
    }
  }
}

TEST(Tokenizer, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC0\xAF", r + r},  // overlong lead bytes are never valid
      {"\xE2\x82", r},      // truncated sequence at the end: one
      {"\xE2\x82"
       "a",
       r + "a"},                    // cut short by ASCII: one
      {"\xED\xA0\x80", r + r + r},  // surrogate: the second byte is out of range
      {"\xF0\x9F\x98\x80\xF0\x9F\x98", "\xF0\x9F\x98\x80" + r},
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},                  // stray continuation bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(utf8::ReplaceInvalid(c.in), c.out);
    EXPECT_EQ(utf8::IsValid(c.in), c.in == c.out);
  }
}

TEST(Tokenizer, ModelsMapToEncodings) {
  struct Case {
    const char* model;
    const char* encoding;
  };
  const std::vector<Case> cases = {
      {"gpt-4", "cl100k_base"},
      {"gpt-3.5-turbo", "cl100k_base"},
      {"text-embedding-ada-002", "cl100k_base"},
      {"text-davinci-003", "p50k_base"},
      {"code-cushman-001", "p50k_base"},
      {"cushman-codex", "p50k_base"},
      {"text-davinci-edit-001", "p50k_edit"},
      {"code-davinci-edit-001", "p50k_edit"},
      {"ada", "r50k_base"},
      {"text-search-ada-doc-001", "r50k_base"},
      {"code-search-ada-code-001", "r50k_base"},
      {"gpt2", "gpt2"},
      {"gpt-4o", "o200k_base"},
      {"chatgpt-4o-latest", "o200k_base"},
      {"gpt-4.1", "o200k_base"},
      {"o1", "o200k_base"},
      {"o3", "o200k_base"},
      {"o4-mini", "o200k_base"},
      {"gpt-5", "o200k_base"},
      // The current families by prefix, their dated and sized variants.
      {"gpt-4o-mini", "o200k_base"},
      {"gpt-4o-2024-08-06", "o200k_base"},
      {"gpt-4.1-nano-2025-04-14", "o200k_base"},
      {"o1-preview", "o200k_base"},
      {"o3-mini", "o200k_base"},
      {"o4-mini-2025-04-16", "o200k_base"},
      {"gpt-5-chat-latest", "o200k_base"},
      {"gpt-4o1", ""},
      {"o2", ""},
      {"o4", ""},
      {"gpt-5o", ""},
      // The older families: whole names only, no prefix, family or case matching.
      {"gpt-4-32k", ""},
      {"gpt-4-0613", ""},
      {"gpt-3.5-turbo-16k", ""},
      {"GPT-4", ""},
      {"gpt-4 ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(chat::EncodingForModel(c.model), c.encoding);
  }
}

TEST(Tokenizer, UnknownEncodingErrors) {
  struct Case {
    const char* model;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"no-such-model", "getEncoding: Unknown encoding: "},
      {"", "getEncoding: Unknown encoding: "},
      {"gpt-4-32k", "getEncoding: Unknown encoding: "},
      {"gpt2", "getEncoding: Unknown encoding: gpt2"},
  };
  for (const Case& c : cases) {
    for (const char* text : {"", "some text"}) {
      SCOPED_TRACE(testing::Message() << c.model << " / " << text);
      auto n = CalcTokens(text, c.model);
      ASSERT_FALSE(n.has_value());
      EXPECT_EQ(n.error(), c.error);
    }
  }
  EXPECT_EQ(GetEncoding("gpt2").error(), "getEncoding: Unknown encoding: gpt2");
}

// Each test runs in a process of its own under ctest, so this is the first use of every
// encoding: the loads race here (meant for the sanitizer builds).
TEST(Tokenizer, ConcurrentFirstUse) {
  constexpr size_t kThreads = 16;
  const CountCase& c = Cases()[5];  // mixed Chinese and English
  std::vector<std::array<int64_t, 4>> got(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (size_t k = 0; k < 4; ++k) {
        const size_t e = (k + t) % 4;  // threads start on different encodings
        got[t][e] = CalcTokens(c.text, kModels[e]).value_or(-1);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], c.counts) << "thread " << t;
}

// The scan and the block merge must agree on every piece; the encoder picks one by length.
TEST(Tokenizer, MergeStrategiesAgree) {
  std::mt19937 rng(20240607);
  // A small alphabet makes long merge chains and many equal-rank ties.
  const std::string alphabet = "aaabbnnoe  \xE4\xB8\xAD\xE6\x96\x87";
  for (const char* name : {"cl100k_base", "r50k_base"}) {
    auto enc = GetEncoding(name);
    ASSERT_TRUE(enc.has_value()) << enc.error();
    chat::tokenizer::Merger scan, blocks;
    for (int round = 0; round < 300; ++round) {
      std::string piece(1 + rng() % 400, ' ');
      for (char& ch : piece) ch = alphabet[rng() % alphabet.size()];
      SCOPED_TRACE(testing::Message() << name << " \"" << piece << "\"");
      const auto a = scan.SplitByScan(piece, (*enc)->Ranks());
      const auto b = blocks.SplitByBlocks(piece, (*enc)->Ranks());
      ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
    }
  }
}

}  // namespace
