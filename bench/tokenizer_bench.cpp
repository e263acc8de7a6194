// Token counting throughput. The mixed corpus is built from bench/data/ by the same
// rule as in bench/tokenizer_compare.sh, which runs the reference on it alongside.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "chat/tokenizer/encodings.hpp"

namespace {

std::string ReadSample(const char* name) {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / name;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rounds of "## <n>\n" + english + "\n" + chinese + "\n" + code + "\n" until 1 MiB.
const std::string& MixedCorpus() {
  static const std::string corpus = [] {
    const std::string english = ReadSample("english.txt");
    const std::string chinese = ReadSample("chinese.txt");
    const std::string code = ReadSample("code.txt");
    std::string out;
    for (int i = 0; out.size() < (1 << 20); ++i) {
      out += "## " + std::to_string(i) + "\n" + english + "\n" + chinese + "\n" + code + "\n";
    }
    return out;
  }();
  return corpus;
}

// Pseudo-random lowercase letters: one piece of the whole length.
std::string LettersWithoutSpaces(size_t n) {
  std::string s(n, 'a');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

void CountText(benchmark::State& state, const char* encoding, const std::string& text) {
  auto enc = chat::tokenizer::GetEncoding(encoding);
  if (!enc) {
    state.SkipWithError(enc.error().c_str());
    return;
  }
  int64_t tokens = 0;
  for (auto _ : state) {
    auto n = (*enc)->Count(text);
    if (!n) {
      state.SkipWithError(n.error().c_str());
      return;
    }
    tokens = *n;
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["tokens"] = static_cast<double>(tokens);
}

void BM_MixedCorpus(benchmark::State& state, const char* encoding) {
  CountText(state, encoding, MixedCorpus());
}
BENCHMARK_CAPTURE(BM_MixedCorpus, cl100k_base, "cl100k_base")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MixedCorpus, p50k_base, "p50k_base")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MixedCorpus, r50k_base, "r50k_base")->Unit(benchmark::kMillisecond);

// Time per byte should stay near flat as the single piece grows 16-fold.
void BM_NoSpaces(benchmark::State& state) {
  const std::string text = LettersWithoutSpaces(static_cast<size_t>(state.range(0)));
  CountText(state, "cl100k_base", text);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NoSpaces)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace
