#include "chat/tokenizer/bpe.hpp"

#include <algorithm>
#include <functional>
#include <limits>

namespace chat::tokenizer {
namespace {

constexpr Rank kNoRank = std::numeric_limits<Rank>::max();

// Past this length the rescan's quadratic cost outweighs the heap's bookkeeping.
constexpr size_t kScanLimit = 128;

Rank RankOf(const RankTable& ranks, std::string_view piece, uint32_t begin, uint32_t end) {
  return ranks.Find(piece.substr(begin, end - begin)).value_or(kNoRank);
}

}  // namespace

std::span<const uint32_t> Merger::Split(std::string_view piece, const RankTable& ranks) {
  return piece.size() <= kScanLimit ? SplitByScan(piece, ranks) : SplitByHeap(piece, ranks);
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

std::span<const uint32_t> Merger::SplitByHeap(std::string_view piece, const RankTable& ranks) {
  const auto n = static_cast<uint32_t>(piece.size());
  bounds_.clear();
  if (n == 0) {
    bounds_.push_back(0);
    return bounds_;
  }
  // Parts are named by their start offset; next_[start] is the following part's start
  // (n past the last), and a start whose next_ is 0 has been joined into its left part.
  // pair_rank_[start] is the current rank of that part joined with its right neighbour.
  next_.resize(n);
  prev_.resize(n);
  pair_rank_.resize(n);
  heap_.clear();
  // Candidates are (rank << 32 | start): the smallest is the lowest rank, leftmost.
  auto key = [](Rank r, uint32_t start) { return uint64_t{r} << 32 | start; };
  for (uint32_t i = 0; i < n; ++i) {
    next_[i] = i + 1;
    prev_[i] = i - 1;  // unused for part 0
    pair_rank_[i] = i + 2 <= n ? RankOf(ranks, piece, i, i + 2) : kNoRank;
    if (pair_rank_[i] != kNoRank) heap_.push_back(key(pair_rank_[i], i));
  }
  const auto later = std::greater<uint64_t>();
  std::make_heap(heap_.begin(), heap_.end(), later);
  auto update = [&](uint32_t start, uint32_t end) {
    const Rank r = RankOf(ranks, piece, start, end);
    pair_rank_[start] = r;
    if (r == kNoRank) return;
    heap_.push_back(key(r, start));
    std::push_heap(heap_.begin(), heap_.end(), later);
  };

  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const uint64_t top = heap_.back();
    heap_.pop_back();
    const auto left = static_cast<uint32_t>(top);
    // Stale unless it still is the pair at left: ranks are unique, so an equal rank
    // means equal bytes.
    if (next_[left] == 0 || pair_rank_[left] != static_cast<Rank>(top >> 32)) continue;
    const uint32_t right = next_[left];
    const uint32_t end = next_[right];
    next_[left] = end;
    next_[right] = 0;
    if (end < n) {
      prev_[end] = left;
      update(left, next_[end]);
    } else {
      pair_rank_[left] = kNoRank;
    }
    if (left > 0) update(prev_[left], end);
  }
  for (uint32_t i = 0; i < n; i = next_[i]) bounds_.push_back(i);
  bounds_.push_back(n);
  return bounds_;
}

}  // namespace chat::tokenizer
