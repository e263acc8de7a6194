#pragma once
// One byte-pair encoding: its ranks and split pattern. Marker texts such as
// "<|endoftext|>" are ordinary text here; this encoder never emits special tokens.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chat/tokenizer/rank_table.hpp"
#include "chat/tokenizer/splitter.hpp"

namespace chat::tokenizer {

class Encoding {
 public:
  // rank_file must outlive the encoding (it is embedded in the binary).
  static std::expected<Encoding, std::string> Load(std::span<const unsigned char> rank_file);

  // Safe to call from many threads at once.
  std::expected<std::vector<Rank>, std::string> Encode(std::string_view text) const;
  std::expected<int64_t, std::string> Count(std::string_view text) const;

  // The bytes of the tokens; a rank without a token contributes nothing.
  std::string Decode(std::span<const Rank> tokens) const;

  const RankTable& Ranks() const { return ranks_; }

 private:
  Encoding(RankTable ranks, Splitter splitter)
      : ranks_(std::move(ranks)), splitter_(std::move(splitter)) {}

  template <class Sink>
  std::expected<void, std::string> Run(std::string_view text, Sink& sink) const;

  RankTable ranks_;
  Splitter splitter_;
};

}  // namespace chat::tokenizer
