#pragma once
// Writes small region databases in the ip2region version 1 layout: header, data
// records, then the sorted index.
#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_region {

struct Range {
  std::string start;
  std::string end;
  std::string region;
  // Overrides the entry's data pointer, for broken files.
  std::optional<uint32_t> pointer = std::nullopt;
};

inline void AppendLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

inline uint32_t Ip(const std::string& text) {
  in_addr addr{};
  inet_pton(AF_INET, text.c_str(), &addr);
  return ntohl(addr.s_addr);
}

inline std::string BuildDb(const std::vector<Range>& ranges) {
  std::string data;
  std::vector<uint32_t> pointers;
  constexpr uint32_t kHeader = 8;
  for (const auto& r : ranges) {
    const auto offset = static_cast<uint32_t>(kHeader + data.size());
    AppendLe32(data, 7);  // city id, unused by lookups
    data += r.region;
    pointers.push_back(
        r.pointer.value_or(offset | static_cast<uint32_t>(4 + r.region.size()) << 24));
  }
  const auto first = static_cast<uint32_t>(kHeader + data.size());
  const auto last = static_cast<uint32_t>(first + 12 * (ranges.size() - 1));
  std::string db;
  AppendLe32(db, first);
  AppendLe32(db, last);
  db += data;
  for (size_t i = 0; i < ranges.size(); ++i) {
    AppendLe32(db, Ip(ranges[i].start));
    AppendLe32(db, Ip(ranges[i].end));
    AppendLe32(db, pointers[i]);
  }
  return db;
}

}  // namespace test_region
