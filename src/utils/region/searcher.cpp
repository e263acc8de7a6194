/*
 * Loads a region database and answers lookups by binary search over its index, straight from the
 * loaded bytes. FromFile reads the file and passes it to FromBuffer, which checks the index bounds
 * once, so Search can read index entries without checking them again. Region records are checked
 * only when a lookup reaches one. The search relies on the entries being in ascending address
 * order.
 */
#include "utils/region/searcher.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace utils {
namespace {

// The header is two 32-bit offsets, those of the first and last index entries. An entry is three
// 32-bit numbers: first address, last address and a packed record pointer. The four bytes that
// open a record are skipped.
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kEntrySize = 12;
constexpr uint32_t kCityIdSize = 4;

uint32_t ReadLe32(std::string_view bytes, size_t at) {
  auto b = [&](size_t i) {
    // Plain char may be signed, and a byte of 0x80 or more would then spread ones over the higher
    // bytes.
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// Outside text in an error message: printable ASCII as it is, other bytes as \x escapes.
// (fmt's own escaped form aborts on some invalid UTF-8.)
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  out += '"';
  return out;
}

std::expected<uint32_t, std::string> ParseIpv4(std::string_view ip) {
  // inet_pton accepts exactly the dotted-quad form, nothing shorter or padded.
  in_addr addr{};
  if (ip.find('\0') != std::string_view::npos ||
      inet_pton(AF_INET, std::string(ip).c_str(), &addr) != 1) {
    return std::unexpected("not an IPv4 address: " + Quoted(ip));
  }
  // Host order makes numeric comparison follow address order, which the search needs.
  return ntohl(addr.s_addr);
}

}  // namespace

std::expected<RegionSearcher, std::string> RegionSearcher::FromBuffer(std::string bytes) {
  if (bytes.size() < kHeaderSize) return std::unexpected("too short for a header");
  const uint32_t first = ReadLe32(bytes, 0);
  const uint32_t last = ReadLe32(bytes, 4);
  // `last` is where the last entry starts, so one more entry must fit behind it. The sum is done
  // in 64 bits because it could wrap in 32.
  if (first < kHeaderSize || last < first || (last - first) % kEntrySize != 0 ||
      uint64_t{last} + kEntrySize > bytes.size()) {
    return std::unexpected("bad index offsets");
  }
  // With first = 8 and last = 32 this is 24 / 12 + 1 = 3 entries.
  const uint32_t entries = (last - first) / kEntrySize + 1;
  return RegionSearcher(std::move(bytes), first, entries);
}

std::expected<RegionSearcher, std::string> RegionSearcher::FromFile(
    const std::filesystem::path& path) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("region database {}: {}", path.string(), why));
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::generic_category().message(errno));
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail("read failed");
  auto searcher = FromBuffer(std::move(bytes));
  if (!searcher) return fail(searcher.error());
  return searcher;
}

std::expected<std::string, std::string> RegionSearcher::Search(std::string_view ip) const {
  auto address = ParseIpv4(ip);
  if (!address) return std::unexpected(address.error());

  uint32_t lo = 0;
  uint32_t hi = entries_;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const size_t at = first_index_ + size_t{mid} * kEntrySize;
    // An entry covers its first and last address inclusively, so an address equal to either is a
    // hit.
    if (*address < ReadLe32(bytes_, at)) {
      hi = mid;
    } else if (*address > ReadLe32(bytes_, at + 4)) {
      lo = mid + 1;
    } else {
      const uint32_t pointer = ReadLe32(bytes_, at + 8);
      // The low 24 bits are the record's offset and the top 8 its length. 0x1E000064 means 30
      // bytes at 100, of which the 26 from 104 on are returned.
      const uint32_t offset = pointer & 0x00FFFFFF;
      const uint32_t length = pointer >> 24;
      // The lower bound also keeps the subtraction below from wrapping.
      if (length < kCityIdSize || uint64_t{offset} + length > bytes_.size()) {
        return std::unexpected(fmt::format("corrupt region record for {}", ip));
      }
      return bytes_.substr(offset + kCityIdSize, length - kCityIdSize);
    }
  }
  // Reached when the address falls in a gap between entries or outside them all.
  return std::unexpected(fmt::format("no region for {}", ip));
}

}  // namespace utils
