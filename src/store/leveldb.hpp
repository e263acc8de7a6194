#pragma once
// The in-process key-value store: JSON values under byte-ordered text keys.
#include <leveldb/db.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/vo/records.hpp"
#include "utils/json.hpp"

namespace store {

inline constexpr std::string_view kLevelDbPath = "data/leveldb";

class LevelDB {
 public:
  std::unique_ptr<leveldb::DB> driver;

  // Stores the JSON encoding of value, replacing any earlier one.
  template <class T>
  std::expected<void, std::string> Put(std::string_view key, const T& value) {
    auto json = wire::TryEncode(value);
    if (!json) return std::unexpected(json.error());
    return PutJson(key, *json);
  }

  std::expected<std::string, std::string> Get(std::string_view key) const;
  // Values of every key that begins with prefix, in key order.
  std::expected<std::vector<std::string>, std::string> Search(std::string_view prefix) const;
  // None when the page starts beyond the last entry; page counts from 1, pageSize >= 1.
  std::expected<std::optional<vo::Page>, std::string> SearchPage(std::string_view prefix,
                                                                 int64_t page,
                                                                 int64_t pageSize) const;
  std::expected<void, std::string> Delete(std::string_view key);
  std::expected<void, std::string> Close();

 private:
  std::expected<void, std::string> PutJson(std::string_view key, std::string_view json);
};

std::expected<LevelDB, std::string> NewLevelDB();
std::expected<LevelDB, std::string> NewLevelDB(const std::filesystem::path& dir);

}  // namespace store
