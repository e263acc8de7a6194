/*
 * Turns a rank file into an open-addressing hash table for lookups by bytes and a vector for
 * lookups by rank. Parse checks each length before reading, inserts the tokens one by one and
 * finally confirms that every single byte is a token. Hash serves both the insertion here and
 * Find, so the two must agree on how slot index and tag are taken from it. The views and offsets
 * refer to the file, not to the table, and stay valid when the table is moved.
 */
#include "chat/tokenizer/rank_table.hpp"

#include <bit>

namespace chat::tokenizer {
namespace {

// memcpy permits a load from an unaligned address, where a pointer cast would not.
uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Folds the high half of the 128-bit product into the low half, so high input bits also reach the
// low bits that choose a slot.
uint64_t Mix(uint64_t a, uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

constexpr uint64_t kSeed0 = 0xa0761d6478bd642full;
constexpr uint64_t kSeed1 = 0xe7037ed1a0b428dbull;
constexpr uint64_t kSeed2 = 0x8ebc6af09c88c6e3ull;

}  // namespace

// Reads only inside the key (the key is often a slice of a caller's buffer), with
// overlapping loads for short keys.
uint64_t RankTable::Hash(std::string_view bytes) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  uint64_t a, b;
  uint64_t seed = kSeed0 ^ n;
  if (n <= 16) {
    if (n >= 8) {
      a = Load64(p);
      // The two loads overlap below 16 bytes: for n = 10 they cover bytes 0 to 7 and 2 to 9.
      b = Load64(p + n - 8);
    } else if (n >= 4) {
      a = Load32(p);
      b = Load32(p + n - 4);
    } else if (n > 0) {
      // First, middle and last byte cover lengths 1 to 3; for n = 2 the last two are the same
      // byte, and n in the seed tells the lengths apart.
      a = (uint64_t{static_cast<unsigned char>(p[0])} << 16) |
          (uint64_t{static_cast<unsigned char>(p[n >> 1])} << 8) |
          static_cast<unsigned char>(p[n - 1]);
      b = 0;
    } else {
      a = b = 0;
    }
  } else {
    size_t i = 0;
    // The strict comparison leaves 1 to 16 bytes for the final loads: n = 40 mixes bytes 0 to 31
    // here, then loads 24 to 39.
    for (; i + 16 < n; i += 16) seed = Mix(Load64(p + i) ^ kSeed1, Load64(p + i + 8) ^ seed);
    a = Load64(p + n - 16);
    b = Load64(p + n - 8);
  }
  return Mix(kSeed1 ^ n, Mix(a ^ kSeed1, b ^ seed) ^ kSeed2);
}

std::expected<RankTable, std::string> RankTable::Parse(std::span<const unsigned char> file) {
  const auto* data = reinterpret_cast<const char*>(file.data());
  const size_t size = file.size();
  size_t pos = 0;
  auto read32 = [&](uint32_t& out) {
    // pos never exceeds size, so the subtraction cannot wrap.
    if (size - pos < 4) return false;
    out = Load32(data + pos);  // the files are little endian, like every target we build for
    pos += 4;
    return true;
  };
  static_assert(std::endian::native == std::endian::little);

  if (size < 4 || std::memcmp(data, "VBPE", 4) != 0) return std::unexpected("rank file: bad magic");
  pos = 4;
  uint32_t pattern_len = 0;
  if (!read32(pattern_len) || size - pos < pattern_len) {
    return std::unexpected("rank file: truncated pattern");
  }
  RankTable t;
  t.base_ = data;
  t.pattern_ = std::string_view(data + pos, pattern_len);
  pos += pattern_len;
  uint32_t ranks = 0;
  if (!read32(ranks)) return std::unexpected("rank file: truncated rank count");

  t.by_rank_.resize(ranks);
  // A power of two lets the mask replace a modulo, and at least twice as many slots as ranks
  // guarantees the empty slot that ends a probe. For 100 ranks, 216 rounds up to 256.
  size_t capacity = std::bit_ceil(size_t{ranks} * 2 + 16);
  t.slots_.assign(capacity, Slot{});
  t.mask_ = capacity - 1;
  for (Rank r = 0; r < ranks; ++r) {
    if (pos >= size) return std::unexpected("rank file: truncated at rank " + std::to_string(r));
    const auto len = static_cast<unsigned char>(data[pos++]);
    // An unused rank keeps its empty view in by_rank_ and takes no slot, where length 0 means
    // empty.
    if (len == 0) continue;
    if (size - pos < len)
      return std::unexpected("rank file: truncated at rank " + std::to_string(r));
    const std::string_view key(data + pos, len);
    // Find already works on the partly filled table, because base_, slots_ and mask_ are set
    // before the loop.
    if (t.Find(key))
      return std::unexpected("rank file: duplicate token at rank " + std::to_string(r));
    const uint64_t h = Hash(key);
    size_t i = h & t.mask_;
    while (t.slots_[i].len != 0) i = (i + 1) & t.mask_;
    // The tag is the hash's top 16 bits while the index comes from the low ones, so keys that
    // collide on a slot usually still differ in tag.
    t.slots_[i] = Slot{static_cast<uint32_t>(pos), r, static_cast<uint16_t>(h >> 48), len};
    t.by_rank_[r] = key;
    pos += len;
  }
  if (pos != size) return std::unexpected("rank file: trailing bytes");
  // Merging starts from single bytes, and one that joins nothing stays a token; Encoding::Encode
  // dereferences its lookup unchecked and relies on this.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (!t.Find(std::string_view(&c, 1))) {
      return std::unexpected("rank file: byte " + std::to_string(b) + " has no rank");
    }
  }
  return t;
}

}  // namespace chat::tokenizer
