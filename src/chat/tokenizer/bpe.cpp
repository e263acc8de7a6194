#include "chat/tokenizer/bpe.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace chat::tokenizer {
namespace {

constexpr Rank kNoRank = std::numeric_limits<Rank>::max();

// Past this length the rescan's quadratic cost outweighs the tree's bookkeeping.
constexpr size_t kScanLimit = 128;

// Pairs are grouped by the offset of their left part into blocks of this many bytes; the
// tree keeps each block's best pair, and a change rescans one block. Smaller blocks rescan
// faster but make the tree larger (16 bytes of tree per block).
constexpr uint32_t kBlockBits = 4;
constexpr uint32_t kBlockBytes = 1u << kBlockBits;

// A candidate pair as (rank << 32 | offset of its left part): the smallest key is the
// lowest rank, leftmost.
constexpr uint64_t kNoKey = std::numeric_limits<uint64_t>::max();

uint64_t KeyOf(Rank rank, uint32_t left) {
  return rank == kNoRank ? kNoKey : uint64_t{rank} << 32 | left;
}

Rank RankOf(const RankTable& ranks, std::string_view piece, uint32_t begin, uint32_t end) {
  return ranks.Find(piece.substr(begin, end - begin)).value_or(kNoRank);
}

}  // namespace

std::span<const uint32_t> Merger::Split(std::string_view piece, const RankTable& ranks) {
  return piece.size() <= kScanLimit ? SplitByScan(piece, ranks) : SplitByBlocks(piece, ranks);
}

size_t Merger::Count(std::string_view piece, const RankTable& ranks) {
  if (piece.size() <= kScanLimit) return SplitByScan(piece, ranks).size() - 1;
  if (piece.empty()) return 0;
  MergeBlocks(piece, ranks);
  size_t starts = 0;
  for (uint64_t word : starts_) starts += static_cast<size_t>(std::popcount(word));
  return starts - 1;  // the end marker is not a token
}

std::span<const uint32_t> Merger::SplitByScan(std::string_view piece, const RankTable& ranks) {
  const auto n = static_cast<uint32_t>(piece.size());
  parts_.clear();
  for (uint32_t i = 0; i <= n; ++i) {
    parts_.push_back({i, i + 2 <= n ? RankOf(ranks, piece, i, i + 2) : kNoRank});
  }
  // parts_.back() is the end sentinel; the pair rank of entry j joins parts j and j+1.
  auto pair_rank = [&](size_t j) {
    return j + 2 < parts_.size() ? RankOf(ranks, piece, parts_[j].start, parts_[j + 2].start)
                                 : kNoRank;
  };
  while (parts_.size() > 2) {
    size_t best = 0;
    Rank best_rank = kNoRank;
    for (size_t j = 0; j + 1 < parts_.size(); ++j) {
      if (parts_[j].pair_rank < best_rank) {
        best_rank = parts_[j].pair_rank;
        best = j;
      }
    }
    if (best_rank == kNoRank) break;
    parts_.erase(parts_.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    parts_[best].pair_rank = pair_rank(best);
    if (best > 0) parts_[best - 1].pair_rank = pair_rank(best - 1);
  }
  bounds_.clear();
  for (const Part& p : parts_) bounds_.push_back(p.start);
  return bounds_;
}

std::span<const uint32_t> Merger::SplitByBlocks(std::string_view piece, const RankTable& ranks) {
  const auto n = static_cast<uint32_t>(piece.size());
  bounds_.clear();
  if (n > 0) {
    MergeBlocks(piece, ranks);
    for (uint32_t i = 0; i < n; i = NextStart(i)) bounds_.push_back(i);
  }
  bounds_.push_back(n);
  return bounds_;
}

// Parts are named by their start offset, kept as bits of starts_; a part ends where the
// next set bit is. Pair ranks are not stored: a block's best pair is looked up again when
// one of its pairs changes, which keeps the memory at about one byte per input byte.
void Merger::MergeBlocks(std::string_view piece, const RankTable& ranks) {
  const auto n = static_cast<uint32_t>(piece.size());
  starts_.assign(n / 64 + 1, ~uint64_t{0});
  const uint32_t last_bit = n % 64;
  if (last_bit != 63) starts_.back() &= (uint64_t{1} << (last_bit + 1)) - 1;

  const uint32_t blocks = (n + kBlockBytes - 1) >> kBlockBits;
  // Leaves at [blocks, 2 * blocks), node i the smaller of 2i and 2i+1: node 1 holds the
  // best pair of the piece (with one block, the leaf is node 1 itself).
  leaves_ = blocks;
  tree_.assign(2 * size_t{blocks}, kNoKey);
  for (uint32_t b = 0; b < blocks; ++b) tree_[leaves_ + b] = BlockMinimum(piece, ranks, b);
  for (size_t i = leaves_ - 1; i > 0; --i) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);

  for (;;) {
    const uint64_t best = tree_[1];
    if (best == kNoKey) break;
    const auto left = static_cast<uint32_t>(best);
    const uint32_t right = NextStart(left);
    const uint32_t end = NextStart(right);
    starts_[right / 64] &= ~(uint64_t{1} << (right % 64));

    // Only the pairs at left (grown), at right (gone) and at the part before left (whose
    // right neighbour grew) change.
    const uint32_t left_block = left >> kBlockBits;
    const uint32_t right_block = right >> kBlockBits;
    SetLeaf(left_block, BlockMinimum(piece, ranks, left_block));
    if (right_block != left_block && static_cast<uint32_t>(tree_[leaves_ + right_block]) == right) {
      SetLeaf(right_block, BlockMinimum(piece, ranks, right_block));
    }
    if (left == 0) continue;
    const uint32_t before = PrevStart(left);
    const uint32_t before_block = before >> kBlockBits;
    if (before_block == left_block) continue;
    const uint64_t leaf = tree_[leaves_ + before_block];
    const uint64_t key = KeyOf(RankOf(ranks, piece, before, end), before);
    if (key <= leaf) {
      SetLeaf(before_block, key);
    } else if (static_cast<uint32_t>(leaf) == before) {
      SetLeaf(before_block, BlockMinimum(piece, ranks, before_block));
    }
  }
}

// The first part start after pos; pos is below the piece's length, whose bit is set.
uint32_t Merger::NextStart(uint32_t pos) const {
  const uint32_t from = pos + 1;
  size_t w = from / 64;
  uint64_t word = starts_[w] & (~uint64_t{0} << (from % 64));
  while (word == 0) word = starts_[++w];
  return static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(word)));
}

// The last part start before pos; pos is above 0, whose bit is always set.
uint32_t Merger::PrevStart(uint32_t pos) const {
  const uint32_t from = pos - 1;
  size_t w = from / 64;
  uint64_t word = starts_[w] & (~uint64_t{0} >> (63 - from % 64));
  while (word == 0) word = starts_[--w];
  return static_cast<uint32_t>(w * 64 + 63 - static_cast<size_t>(std::countl_zero(word)));
}

// The best pair whose left part starts in the block.
uint64_t Merger::BlockMinimum(std::string_view piece, const RankTable& ranks,
                              uint32_t block) const {
  const auto n = static_cast<uint32_t>(piece.size());
  const uint32_t begin = block << kBlockBits;
  const uint32_t end = std::min(begin + kBlockBytes, n);
  uint32_t part = (starts_[begin / 64] >> (begin % 64) & 1) != 0 ? begin : NextStart(begin);
  uint64_t best = kNoKey;
  if (part >= end) return best;
  uint32_t next = NextStart(part);
  while (part < end && next < n) {
    const uint32_t after = NextStart(next);
    best = std::min(best, KeyOf(RankOf(ranks, piece, part, after), part));
    part = next;
    next = after;
  }
  return best;
}

void Merger::SetLeaf(uint32_t block, uint64_t key) {
  size_t i = leaves_ + block;
  tree_[i] = key;
  for (i /= 2; i > 0; i /= 2) {
    const uint64_t smaller = std::min(tree_[2 * i], tree_[2 * i + 1]);
    if (tree_[i] == smaller) break;
    tree_[i] = smaller;
  }
}

}  // namespace chat::tokenizer
