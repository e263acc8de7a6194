#pragma once
// Place lookup for IPv4 addresses over an ip2region version 1 database held whole in
// memory, so a lookup never touches the file system.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace utils {

// Relative to the working directory, where the server is started.
inline constexpr std::string_view kRegionDbPath = "res/ip2region.db";

class RegionSearcher {
 public:
  // Takes the whole database; the header and index bounds are checked here so that a
  // broken file fails at start rather than at the first login.
  static std::expected<RegionSearcher, std::string> FromBuffer(std::string bytes);
  static std::expected<RegionSearcher, std::string> FromFile(
      const std::filesystem::path& path = kRegionDbPath);

  // The "|"-separated region text of a dotted IPv4 address.
  std::expected<std::string, std::string> Search(std::string_view ip) const;

 private:
  RegionSearcher(std::string bytes, uint32_t first_index, uint32_t entries)
      : bytes_(std::move(bytes)), first_index_(first_index), entries_(entries) {}

  std::string bytes_;
  uint32_t first_index_ = 0;
  uint32_t entries_ = 0;
};

}  // namespace utils
