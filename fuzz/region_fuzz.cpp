// The region database reader on a mutated file. Input: a mode byte; then four address
// bytes and the file (mode 0), or a dotted address to find in a small valid file.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "utils/region/searcher.hpp"

namespace {

void AppendLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// Two ranges in the version 1 layout: header, records, index.
std::string SmallDb() {
  std::string data;
  const std::string regions[] = {"中国|0|北京|北京市|电信", "0|0|0|内网IP|内网IP"};
  uint32_t pointers[2];
  for (int i = 0; i < 2; ++i) {
    pointers[i] =
        static_cast<uint32_t>(8 + data.size()) | static_cast<uint32_t>(4 + regions[i].size()) << 24;
    AppendLe32(data, 7);
    data += regions[i];
  }
  const auto first = static_cast<uint32_t>(8 + data.size());
  std::string db;
  AppendLe32(db, first);
  AppendLe32(db, first + 12);
  db += data;
  AppendLe32(db, 0x00000000), AppendLe32(db, 0x7FFFFFFF), AppendLe32(db, pointers[0]);
  AppendLe32(db, 0x80000000), AppendLe32(db, 0xFFFFFFFF), AppendLe32(db, pointers[1]);
  return db;
}

std::string Dotted(const uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    if (size < 5) return 0;
    auto searcher = utils::RegionSearcher::FromBuffer(
        std::string(reinterpret_cast<const char*>(data) + 5, size - 5));
    if (!searcher) return 0;
    searcher->Search(Dotted(data + 1));
    searcher->Search("0.0.0.0");
    searcher->Search("255.255.255.255");
  } else {
    static const auto searcher = utils::RegionSearcher::FromBuffer(SmallDb());
    fuzz::Check(searcher.has_value(), "the small database does not load");
    auto found =
        searcher->Search(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (found) fuzz::Check(!found->empty(), "an empty region");
  }
  return 0;
}
