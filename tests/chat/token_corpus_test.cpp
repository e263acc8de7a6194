// Counts on a large mixed corpus against the reference tokenizer's, kept in
// tests/chat/data/token_corpus.txt (written by scripts/token_corpus.mjs).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chat/tokens.hpp"

namespace {

struct CorpusText {
  int64_t o200k = 0;
  int64_t cl100k = 0;
  std::string text;
  size_t line = 0;
};

std::string Unescaped(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 == in.size()) {
      out += in[i];
      continue;
    }
    switch (in[++i]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += in[i];
    }
  }
  return out;
}

std::vector<CorpusText> LoadCorpus() {
  std::ifstream in(VESPERINE_SOURCE_DIR "/tests/chat/data/token_corpus.txt", std::ios::binary);
  std::vector<CorpusText> corpus;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab1 = line.find('\t');
    const size_t tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
    CorpusText t;
    t.o200k = std::stoll(line.substr(0, tab1));
    t.cl100k = std::stoll(line.substr(tab1 + 1, tab2 - tab1 - 1));
    t.text = Unescaped(std::string_view(line).substr(tab2 + 1));
    t.line = corpus.size() + 1;
    corpus.push_back(std::move(t));
  }
  return corpus;
}

TEST(TokenCorpus, CountsMatchReference) {
  const auto corpus = LoadCorpus();
  ASSERT_GE(corpus.size(), 10000u);
  size_t wrong = 0;
  for (const auto& t : corpus) {
    const auto o200k = chat::CalcTokens(t.text, "gpt-4o");
    const auto cl100k = chat::CalcTokens(t.text, "gpt-4");
    ASSERT_TRUE(o200k && cl100k) << "line " << t.line;
    if (*o200k == t.o200k && *cl100k == t.cl100k) continue;
    // A few are enough to see the pattern; the total says how far it goes.
    if (++wrong <= 10)
      ADD_FAILURE() << "line " << t.line << ": o200k_base " << *o200k << " (reference " << t.o200k
                    << "), cl100k_base " << *cl100k << " (reference " << t.cl100k << ") for \""
                    << t.text << "\"";
  }
  EXPECT_EQ(wrong, 0u) << "of " << corpus.size() << " texts";
}

}  // namespace
