#pragma once
// Byte-pair merging of one pre-split piece: repeatedly joins the adjacent pair whose
// joined bytes have the lowest rank (leftmost on a tie) until no pair has a rank.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "chat/tokenizer/rank_table.hpp"

namespace chat::tokenizer {

// Keeps its buffers between pieces, so one instance per encode call avoids an
// allocation per piece. Not shareable between threads.
class Merger {
 public:
  // Token boundaries of piece: ascending offsets from 0 to piece.size(), one more
  // than the number of tokens. Valid until the next call.
  std::span<const uint32_t> Split(std::string_view piece, const RankTable& ranks);

  // The two strategies behind Split, public so they can be checked against each other:
  // a rescan of all pairs per merge (fastest on the short pieces of ordinary text) and
  // a heap over a linked list (O(n log n), for the long pieces of unbroken runs).
  std::span<const uint32_t> SplitByScan(std::string_view piece, const RankTable& ranks);
  std::span<const uint32_t> SplitByHeap(std::string_view piece, const RankTable& ranks);

 private:
  struct Part {
    uint32_t start;
    Rank pair_rank;  // rank of this part joined with the next one
  };
  std::vector<Part> parts_;
  std::vector<uint64_t> heap_;
  std::vector<uint32_t> next_;
  std::vector<uint32_t> prev_;
  std::vector<Rank> pair_rank_;
  std::vector<uint32_t> bounds_;
};

}  // namespace chat::tokenizer
