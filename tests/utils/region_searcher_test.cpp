/*
 * Searches region databases built in memory or written to the temporary directory, and checks both
 * the answers and the errors. Damage to the header or index offsets must stop the load, while a
 * bad data pointer in one entry may only fail the lookups that reach it. The last test runs
 * against the real database when it is there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "region_fixture.hpp"
#include "utils/region/searcher.hpp"

using test_region::BuildDb;
using utils::RegionSearcher;

namespace {

RegionSearcher ThreeRanges() {
  // A gap between 10.0.0.255 and 10.0.2.0 is not covered.
  auto s = RegionSearcher::FromBuffer(BuildDb({
      {"0.0.0.0", "9.255.255.255", "low|0|0|0|0"},
      {"10.0.0.0", "10.0.0.255", "中国|0|广东省|深圳市|电信"},
      {"10.0.2.0", "255.255.255.255", "high|0|0|0|0"},
  }));
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and can't be used
  // in a function that returns one.
  EXPECT_TRUE(s.has_value()) << s.error();
  return std::move(*s);
}

// The unnamed stream is destroyed at the end of its statement, so the bytes are flushed and the
// file closed before the caller opens the path. A file left by an earlier run is overwritten.
std::string WriteTemp(const std::string& name, const std::string& bytes) {
  auto path = std::filesystem::temp_directory_path() / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

}  // namespace

// Both ends of a range belong to it, so the cases sit on the first and last address of each,
// including the two ends of the IPv4 space.
TEST(RegionSearcher, FindsTheRangeHoldingTheAddress) {
  const auto s = ThreeRanges();
  const std::pair<const char*, const char*> cases[] = {
      {"0.0.0.0", "low|0|0|0|0"},
      {"9.255.255.255", "low|0|0|0|0"},
      {"10.0.0.0", "中国|0|广东省|深圳市|电信"},
      {"10.0.0.128", "中国|0|广东省|深圳市|电信"},
      {"10.0.0.255", "中国|0|广东省|深圳市|电信"},
      {"10.0.2.0", "high|0|0|0|0"},
      {"255.255.255.255", "high|0|0|0|0"},
  };
  for (auto [ip, region] : cases) {
    auto found = s.Search(ip);
    ASSERT_TRUE(found.has_value()) << ip << ": " << found.error();
    EXPECT_EQ(*found, region) << ip;
  }
}

TEST(RegionSearcher, UncoveredAddressIsAnError) {
  const auto s = ThreeRanges();
  EXPECT_FALSE(s.Search("10.0.1.0").has_value());
  EXPECT_FALSE(s.Search("10.0.1.255").has_value());

  // With one entry the first and last index offsets are equal, and the range is a single address:
  // its neighbours on either side must miss.
  auto single = RegionSearcher::FromBuffer(BuildDb({{"1.2.3.4", "1.2.3.4", "one"}}));
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->Search("1.2.3.4").value_or(""), "one");
  EXPECT_FALSE(single->Search("1.2.3.3").has_value());
  EXPECT_FALSE(single->Search("1.2.3.5").has_value());
}

TEST(RegionSearcher, RejectsWhatIsNotADottedIpv4Address) {
  const auto s = ThreeRanges();
  for (const char* ip :
       {"", "::1", "2001:db8::1", "::ffff:10.0.0.1", "10.0.0", "10.0.0.1.2", "256.0.0.1",
        "10.0.0.-1", " 10.0.0.1", "10.0.0.1 ", "localhost", "10.0.0.1:80"}) {
    EXPECT_FALSE(s.Search(ip).has_value()) << '"' << ip << '"';
  }
  // The view is 9 long and takes in the zero byte after the 8 characters. A parser that stopped at
  // the zero would accept it as 10.0.0.1.
  EXPECT_FALSE(s.Search(std::string_view("10.0.0.1\0", 9)).has_value());
  // A cut multi-byte sequence once aborted the formatter of the message.
  auto cut = s.Search(
      "1.2.\xe4\xb8\xad"
      "6\xe5\"");
  ASSERT_FALSE(cut.has_value());
  // The message escapes each byte outside ASCII, even those of a whole character, and the quote
  // too, so it's plain ASCII whatever came in. The input is split into two literals because the 6
  // would otherwise be read as part of the hex escape before it.
  EXPECT_EQ(cut.error(), R"(not an IPv4 address: "1.2.\xe4\xb8\xad6\xe5\"")");
}

// The header is 8 bytes holding the offsets of the first and last index entries, and an entry
// takes 12. So a span of 13 - 8 = 5 is no whole number of entries, and a last entry at 20 needs 32
// bytes where 8 + 23 gives 31.
TEST(RegionSearcher, RejectsMalformedIndexOffsets) {
  auto header = [](uint32_t first, uint32_t last, size_t padding) {
    std::string db;
    test_region::AppendLe32(db, first);
    test_region::AppendLe32(db, last);
    return db + std::string(padding, '\0');
  };
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"short header", std::string(7, '\0')},
      {"index inside header", header(4, 4, 16)},
      {"last before first", header(20, 8, 24)},
      {"span not whole entries", header(8, 13, 24)},
      {"last entry past the end", header(8, 20, 23)},
      {"offset past the end", header(0xFFFFFFF0, 0xFFFFFFF0, 0)},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_FALSE(RegionSearcher::FromBuffer(bytes).has_value()) << name;
  }
  // Here the offsets agree with each other, but the entry at 8 would end at 20 and the buffer has
  // only 16 bytes.
  EXPECT_EQ(RegionSearcher::FromBuffer(header(8, 8, 8)).error(), "bad index offsets");
}

TEST(RegionSearcher, BrokenDataPointerFailsOnlyItsLookup) {
  // A pointer keeps the offset in its low 24 bits and the length in the top 8. 0xFF00FFFF thus
  // asks for 255 bytes at 65535, and the third entry for 2 bytes at 8, fewer than the 4 of the
  // city id. Loading still succeeds, as the pointers are judged at lookup.
  auto s = RegionSearcher::FromBuffer(BuildDb({
      {"1.0.0.0", "1.0.0.255", "ok"},
      {"2.0.0.0", "2.0.0.255", "x", 0xFF00FFFF},    // offset and length far past the end
      {"3.0.0.0", "3.0.0.255", "y", 8 | 2u << 24},  // shorter than its city id
  }));
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->Search("1.0.0.1").value_or(""), "ok");
  EXPECT_FALSE(s->Search("2.0.0.1").has_value());
  EXPECT_FALSE(s->Search("3.0.0.1").has_value());
}

TEST(RegionSearcher, FileErrorsNameThePath) {
  auto missing = RegionSearcher::FromFile("/nonexistent/dir/ip2region.db");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("region database /nonexistent/dir/ip2region.db"),
            std::string::npos)
      << missing.error();

  // Twelve bytes of 01 make both offsets 0x01010101, far past the end. The buffer's own error must
  // come back with the path in front.
  auto broken_path = WriteTemp("vesperine_broken_region.db", std::string(12, '\x01'));
  auto broken = RegionSearcher::FromFile(broken_path);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "region database " + broken_path + ": bad index offsets");

  auto good = RegionSearcher::FromFile(
      WriteTemp("vesperine_good_region.db", BuildDb({{"1.0.0.0", "1.0.0.255", "a|b|c|d|e"}})));
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ(good->Search("1.0.0.7").value_or(""), "a|b|c|d|e");
}

TEST(RegionSearcher, ShippedDatabaseLoadsAndAnswers) {
  const auto path = std::filesystem::path(VESPERINE_SOURCE_DIR) / utils::kRegionDbPath;
  // A checkout without the database skips the test instead of failing it.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " not present";
  auto s = RegionSearcher::FromFile(path);
  ASSERT_TRUE(s.has_value()) << s.error();
  // Besides two ordinary addresses, the lowest and the highest are tried, which must fall in the
  // first and last ranges of the index.
  for (const char* ip : {"8.8.8.8", "1.1.1.1", "0.0.0.0", "255.255.255.255"}) {
    auto region = s->Search(ip);
    ASSERT_TRUE(region.has_value()) << ip << ": " << region.error();
    EXPECT_FALSE(region->empty()) << ip;
  }
}
