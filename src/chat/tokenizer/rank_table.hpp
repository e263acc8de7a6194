#pragma once
// Byte string -> rank lookup over a rank file embedded in the binary. Keys are views
// into that file, so building the table copies no token bytes.
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chat::tokenizer {

using Rank = uint32_t;

class RankTable {
 public:
  // Parses a rank file: "VBPE", u32 pattern length, pattern, u32 rank count, then per
  // rank a u8 length (0 for an unused rank) and that many bytes. All little endian.
  static std::expected<RankTable, std::string> Parse(std::span<const unsigned char> file);

  // The split pattern stored with the ranks.
  std::string_view Pattern() const { return pattern_; }

  std::optional<Rank> Find(std::string_view bytes) const {
    const uint64_t h = Hash(bytes);
    const auto tag = static_cast<uint16_t>(h >> 48);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.len == 0) return std::nullopt;
      if (s.len == bytes.size() && s.tag == tag && Equal(base_ + s.offset, bytes)) {
        return s.rank;
      }
    }
  }

  // The bytes of a rank, empty when the rank has no token.
  std::string_view Bytes(Rank rank) const {
    return rank < by_rank_.size() ? by_rank_[rank] : std::string_view{};
  }

 private:
  static uint64_t Hash(std::string_view bytes);

  // Most lookups are short pairs; overlapping word loads beat a memcmp call there.
  static bool Equal(const char* a, std::string_view b) {
    const size_t n = b.size();
    const char* p = b.data();
    if (n >= 8 && n <= 16)
      return Load<uint64_t>(a) == Load<uint64_t>(p) &&
             Load<uint64_t>(a + n - 8) == Load<uint64_t>(p + n - 8);
    if (n >= 4 && n < 8)
      return Load<uint32_t>(a) == Load<uint32_t>(p) &&
             Load<uint32_t>(a + n - 4) == Load<uint32_t>(p + n - 4);
    if (n < 4) {
      for (size_t i = 0; i < n; ++i) {
        if (a[i] != p[i]) return false;
      }
      return true;
    }
    return std::memcmp(a, p, n) == 0;
  }

  template <class T>
  static T Load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  struct Slot {
    uint32_t offset;
    Rank rank;
    uint16_t tag;
    uint8_t len;  // 0 marks an empty slot; tokens are 1..255 bytes
  };

  const char* base_ = nullptr;
  std::string_view pattern_;
  std::vector<Slot> slots_;
  std::vector<std::string_view> by_rank_;
  size_t mask_ = 0;
};

}  // namespace chat::tokenizer
