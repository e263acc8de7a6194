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

  // The number of tokens of piece, without listing their boundaries.
  size_t Count(std::string_view piece, const RankTable& ranks);

  // The two strategies behind Split, public so they can be checked against each other:
  // a rescan of all pairs per merge (fastest on the short pieces of ordinary text) and
  // a tree of block minima over a bit set of part starts (for the long pieces of
  // unbroken runs: about one byte of memory per input byte and O(n log n) time).
  std::span<const uint32_t> SplitByScan(std::string_view piece, const RankTable& ranks);
  std::span<const uint32_t> SplitByBlocks(std::string_view piece, const RankTable& ranks);

 private:
  struct Part {
    uint32_t start;
    Rank pair_rank;  // rank of this part joined with the next one
  };

  void MergeBlocks(std::string_view piece, const RankTable& ranks);
  uint32_t NextStart(uint32_t pos) const;
  uint32_t PrevStart(uint32_t pos) const;
  uint64_t BlockMinimum(std::string_view piece, const RankTable& ranks, uint32_t block) const;
  void SetLeaf(uint32_t block, uint64_t key);

  std::vector<Part> parts_;
  std::vector<uint64_t> starts_;  // bit i set: a part starts at offset i; bit n always set
  std::vector<uint64_t> tree_;    // implicit binary tree; leaves hold each block's best pair
  size_t leaves_ = 0;
  std::vector<uint32_t> bounds_;
};

}  // namespace chat::tokenizer
