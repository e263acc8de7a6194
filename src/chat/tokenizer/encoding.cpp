/*
 * Turns text into token ranks, or just their count, and ranks back into bytes. Encode and Count
 * share the loop in Run: the splitter cuts off the next piece, the rank table is asked for it
 * whole, and only a piece without a rank of its own goes to the Merger. Each caller passes a sink
 * that either collects ranks or adds up counts.
 */
#include "chat/tokenizer/encoding.hpp"

#include "chat/tokenizer/bpe.hpp"
#include "text/utf8.hpp"

namespace chat::tokenizer {

std::expected<Encoding, std::string> Encoding::Load(std::span<const unsigned char> rank_file) {
  auto ranks = RankTable::Parse(rank_file);
  if (!ranks) return std::unexpected(ranks.error());
  auto splitter = Splitter::Compile(ranks->Pattern());
  if (!splitter) return std::unexpected(splitter.error());
  return Encoding(std::move(*ranks), std::move(*splitter));
}

// Sink receives Whole(rank) for a piece that is a token by itself, else
// Parts(piece, merger) to merge it as far as it needs.
template <class Sink>
std::expected<void, std::string> Encoding::Run(std::string_view text, Sink& sink) const {
  std::string repaired;
  // The splitter needs valid UTF-8. The pieces are views into repaired, so it must live as long as
  // the loop; decoding then gives back the repaired text, not the original bytes.
  if (!utf8::IsValid(text)) {
    repaired = utf8::ReplaceInvalid(text);
    text = repaired;
  }
  // Local to the call, because concurrent calls on one Encoding must not share its buffers.
  Merger merger;
  size_t pos = 0;
  for (;;) {
    auto piece = splitter_.Next(text, pos);
    if (!piece) return std::unexpected(piece.error());
    if (piece->empty()) return {};
    if (auto rank = ranks_.Find(*piece)) {
      sink.Whole(*rank);
    } else {
      sink.Parts(*piece, merger);
    }
  }
}

std::expected<int64_t, std::string> Encoding::Count(std::string_view text) const {
  struct {
    const RankTable& ranks;
    int64_t n;
    void Whole(Rank) { ++n; }
    void Parts(std::string_view piece, Merger& merger) {
      n += static_cast<int64_t>(merger.Count(piece, ranks));
    }
  } sink{ranks_, 0};
  if (auto ok = Run(text, sink); !ok) return std::unexpected(ok.error());
  return sink.n;
}

std::expected<std::vector<Rank>, std::string> Encoding::Encode(std::string_view text) const {
  struct {
    const RankTable& ranks;
    std::vector<Rank> out;
    void Whole(Rank r) { out.push_back(r); }
    void Parts(std::string_view piece, Merger& merger) {
      // The span points into the merger's own buffer, so it is used up before the next piece.
      // Bounds 0, 3, 5 give two tokens: bytes 0-2 and bytes 3-4.
      const auto bounds = merger.Split(piece, ranks);
      for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        // Every merged part was looked up to be formed, so it has a rank.
        out.push_back(*ranks.Find(piece.substr(bounds[i], bounds[i + 1] - bounds[i])));
      }
    }
  } sink{ranks_, {}};
  if (auto ok = Run(text, sink); !ok) return std::unexpected(ok.error());
  return std::move(sink.out);
}

std::string Encoding::Decode(std::span<const Rank> tokens) const {
  std::string out;
  for (Rank r : tokens) out.append(ranks_.Bytes(r));
  return out;
}

}  // namespace chat::tokenizer
