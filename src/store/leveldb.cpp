/*
 * Keeps JSON text in a LevelDB database and reads it back by key or by key prefix. Single reads,
 * writes and deletes go straight to the engine; the two searches walk the range from the prefix up
 * to its limit. Every data operation first checks the handle, which is null in a default object
 * and after Close, and returns an error then. Close releases the handle without a lock, so it must
 * not overlap other calls.
 */
#include "store/leveldb.hpp"

#include <fmt/format.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>

#include <system_error>

namespace store {
namespace {

std::unexpected<std::string> Failed(const leveldb::Status& status) {
  return std::unexpected(status.ToString());
}

std::unexpected<std::string> Closed() {
  return std::unexpected<std::string>("leveldb: store is closed");
}

// Borrows the bytes: the text must outlive the use of the slice.
leveldb::Slice ToSlice(std::string_view text) { return {text.data(), text.size()}; }

// The first key past every key that begins with prefix; empty when no key is, which
// happens for an empty prefix or one made only of 0xFF bytes.
std::string PrefixLimit(std::string_view prefix) {
  // "ab" gives "ac"; "a" followed by 0xFF loses that last byte, which cannot be raised, and gives
  // "b". The casts matter where char is signed, since 0xFF would then compare as -1.
  std::string limit(prefix);
  while (!limit.empty() && static_cast<unsigned char>(limit.back()) == 0xFF) limit.pop_back();
  if (!limit.empty())
    limit.back() = static_cast<char>(static_cast<unsigned char>(limit.back()) + 1);
  return limit;
}

// Walks the entries under one prefix; a single iterator keeps one consistent view
// across repeated passes.
class PrefixRange {
 public:
  // The iterator must be released before the database is, so a range should stay local to one
  // call.
  PrefixRange(leveldb::DB& db, std::string_view prefix)
      : it_(db.NewIterator(leveldb::ReadOptions())), prefix_(prefix), limit_(PrefixLimit(prefix)) {}

  void Rewind() { it_->Seek(ToSlice(prefix_)); }
  // Keys are in byte order, so those from the prefix up to the limit, itself excluded, are exactly
  // the ones that begin with it. With an empty limit the walk runs to the last key.
  bool Valid() const { return it_->Valid() && (limit_.empty() || it_->key().compare(limit_) < 0); }
  void Next() { it_->Next(); }
  // The view points into the iterator and ends with the next Next or Rewind; copy it to keep it.
  std::string_view Value() const { return {it_->value().data(), it_->value().size()}; }
  // Valid turns false both at the end and on a read error, so this must be checked after each
  // loop.
  leveldb::Status Status() const { return it_->status(); }

 private:
  std::unique_ptr<leveldb::Iterator> it_;
  std::string prefix_;
  std::string limit_;
};

}  // namespace

std::expected<void, std::string> LevelDB::PutJson(std::string_view key, std::string_view json) {
  if (!driver) return Closed();
  auto status = driver->Put(leveldb::WriteOptions(), ToSlice(key), ToSlice(json));
  if (!status.ok()) return Failed(status);
  return {};
}

std::expected<std::string, std::string> LevelDB::Get(std::string_view key) const {
  if (!driver) return Closed();
  std::string value;
  auto status = driver->Get(leveldb::ReadOptions(), ToSlice(key), &value);
  // A missing key is a failure too, with the engine's not-found text.
  if (!status.ok()) return Failed(status);
  return value;
}

std::expected<std::vector<std::string>, std::string> LevelDB::Search(
    std::string_view prefix) const {
  if (!driver) return Closed();
  std::vector<std::string> values;
  PrefixRange range(*driver, prefix);
  for (range.Rewind(); range.Valid(); range.Next()) values.emplace_back(range.Value());
  if (!range.Status().ok()) return Failed(range.Status());
  return values;
}

std::expected<std::optional<vo::Page>, std::string> LevelDB::SearchPage(std::string_view prefix,
                                                                        int64_t page,
                                                                        int64_t pageSize) const {
  if (!driver) return Closed();
  if (page < 1 || pageSize < 1) {
    return std::unexpected("leveldb: page and page size must be at least 1");
  }
  PrefixRange range(*driver, prefix);
  int64_t total = 0;
  // The total needs a full pass, so even the first page costs a walk over every entry of the
  // prefix.
  for (range.Rewind(); range.Valid(); range.Next()) ++total;
  if (!range.Status().ok()) return Failed(range.Status());

  // With 45 entries and a page size of 20, page 3 starts at 40 and holds five entries, while page
  // 4 starts at 60 and gives none. Without entries, page 1 starts at 0 and yields an empty array.
  const int64_t first = (page - 1) * pageSize;
  if (first > total) return std::nullopt;

  std::string items = "[";
  int64_t position = 0;
  for (range.Rewind(); range.Valid() && position < first + pageSize; range.Next(), ++position) {
    if (position < first) continue;
    // A size above 1 means that something follows the opening bracket. Stored values are joined as
    // they are, without parsing.
    if (items.size() > 1) items += ',';
    items += range.Value();
  }
  if (!range.Status().ok()) return Failed(range.Status());
  items += ']';

  // The page count rounds up: 45 entries at 20 a page give 64 / 20 = 3, and no entries give 0.
  return vo::Page{.Items = {std::move(items)},
                  .Page = page,
                  .PageSize = pageSize,
                  .Total = total,
                  .TotalPage = (total + pageSize - 1) / pageSize};
}

std::expected<void, std::string> LevelDB::Delete(std::string_view key) {
  if (!driver) return Closed();
  // LevelDB reports success for an absent key, so deleting twice is no error.
  auto status = driver->Delete(leveldb::WriteOptions(), ToSlice(key));
  if (!status.ok()) return Failed(status);
  return {};
}

std::expected<void, std::string> LevelDB::Close() {
  // The engine reports nothing on close; releasing the handle flushes and unlocks.
  driver.reset();
  return {};
}

std::expected<LevelDB, std::string> NewLevelDB() { return NewLevelDB(kLevelDbPath); }

std::expected<LevelDB, std::string> NewLevelDB(const std::filesystem::path& dir) {
  // The engine creates only the last directory of the path.
  std::error_code ec;
  // For "data/leveldb" this makes "data". A bare name has no parent, so nothing is made and ec
  // stays clear.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("leveldb: {}: {}", dir.string(), ec.message()));

  leveldb::Options options;
  options.create_if_missing = true;
  leveldb::DB* raw = nullptr;
  auto status = leveldb::DB::Open(options, dir.string(), &raw);
  if (!status.ok()) return Failed(status);
  LevelDB store;
  // From here the store owns the handle; a failed open returned earlier with nothing to free.
  store.driver.reset(raw);
  return store;
}

}  // namespace store
