#include "chat/tokenizer/bpe.hpp"

#include <algorithm>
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
  next_.resize(n);
  prev_.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    next_[i] = i + 1;
    prev_[i] = i - 1;  // unused for part 0
  }
  auto later = [](const Candidate& a, const Candidate& b) {
    return a.rank != b.rank ? a.rank > b.rank : a.start > b.start;
  };
  heap_.clear();
  auto offer = [&](uint32_t start, uint32_t end) {
    const Rank r = RankOf(ranks, piece, start, end);
    if (r == kNoRank) return;
    heap_.push_back({r, start, end});
    std::push_heap(heap_.begin(), heap_.end(), later);
  };
  for (uint32_t i = 0; i + 2 <= n; ++i) offer(i, i + 2);

  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const Candidate c = heap_.back();
    heap_.pop_back();
    const uint32_t left = c.start;
    if (next_[left] == 0) continue;
    const uint32_t right = next_[left];
    if (right >= n || next_[right] != c.end) continue;
    // Join right into left.
    const uint32_t end = c.end;
    next_[left] = end;
    next_[right] = 0;
    if (end < n) {
      prev_[end] = left;
      offer(left, next_[end]);
    }
    if (left > 0) offer(prev_[left], end);
  }
  for (uint32_t i = 0; i < n; i = next_[i]) bounds_.push_back(i);
  bounds_.push_back(n);
  return bounds_;
}

}  // namespace chat::tokenizer
