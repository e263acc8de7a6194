/*
 * Checks the key-value store against a real LevelDB directory on disk. Values go in as JSON and
 * come back as their JSON text, one at a time by key, as a list by key prefix, or cut into pages.
 * The fixture opens a new, empty store for each test and removes it afterwards. One directory can
 * be open through one handle at a time, so the handle has to be closed before the directory is
 * opened again.
 */
#include "store/leveldb.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

class LevelDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time apart. The two inner
    // levels do not exist yet, so opening must create the parent directories as well.
    dir_ = std::filesystem::temp_directory_path() /
           ("vesperine_leveldb_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
           "data" / "leveldb";
    std::filesystem::remove_all(dir_.parent_path().parent_path());
    auto opened = store::NewLevelDB(dir_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    db_ = std::move(*opened);
  }
  void TearDown() override {
    // Closes first so that no open files or lock remain in the directory being removed. For a test
    // that has closed the store itself this is a second call.
    db_.Close();
    std::filesystem::remove_all(dir_.parent_path().parent_path());
  }

  void PutAll(std::initializer_list<std::pair<std::string, nlohmann::json>> entries) {
    for (const auto& [key, value] : entries) ASSERT_TRUE(db_.Put(key, value).has_value()) << key;
  }

  std::filesystem::path dir_;
  store::LevelDB db_;
};

TEST_F(LevelDBTest, PutGetDeleteRoundTrip) {
  ASSERT_TRUE(db_.Put("a1", nlohmann::json{{"n", 1}}).has_value());
  // Get returns the stored JSON text, which is why the string further down comes back with its
  // quotes.
  EXPECT_EQ(db_.Get("a1").value_or(""), R"({"n":1})");

  ASSERT_TRUE(db_.Put("a1", "text").has_value());
  EXPECT_EQ(db_.Get("a1").value_or(""), R"("text")");

  // A value without a JSON form is refused and leaves the earlier one in place.
  EXPECT_FALSE(db_.Put("a1", std::numeric_limits<double>::quiet_NaN()).has_value());
  EXPECT_EQ(db_.Get("a1").value_or(""), R"("text")");

  ASSERT_TRUE(db_.Delete("a1").has_value());
  auto gone = db_.Get("a1");
  ASSERT_FALSE(gone.has_value());
  EXPECT_NE(gone.error().find("NotFound"), std::string::npos) << gone.error();
}

TEST_F(LevelDBTest, SearchReturnsPrefixedValuesInKeyOrder) {
  // Written out of order, so sorted results must come from the store. The empty key is an ordinary
  // key and sorts first.
  PutAll({{"b1", 3}, {"a2", 2}, {"a1", 1}, {"a", 0}, {"", -1}});
  using V = std::vector<std::string>;
  // The fallback list makes a failed search differ from one that found nothing.
  EXPECT_EQ(db_.Search("a").value_or(V{"error"}), (V{"0", "1", "2"}));
  EXPECT_EQ(db_.Search("a1").value_or(V{"error"}), (V{"1"}));
  EXPECT_EQ(db_.Search("c").value_or(V{"error"}), V{});
  EXPECT_EQ(db_.Search("").value_or(V{"error"}), (V{"-1", "0", "1", "2", "3"}));
}

// The end of a prefix range is usually found by raising its last byte, which FF does not allow.
// After "a" FF the next key outside is "b", so 5 must stay out; after a prefix of FF bytes alone
// nothing follows, and the search runs to the last key.
TEST_F(LevelDBTest, PrefixEndingInFFStopsAtTheNextByte) {
  const std::string ff = "\xFF";
  PutAll({{"a\xFE", 1},
          {"a" + ff, 2},
          {"a" + ff + "\x01", 3},
          {"a" + ff + ff, 4},
          {"b", 5},
          {ff, 6},
          {ff + ff, 7}});
  using V = std::vector<std::string>;
  EXPECT_EQ(db_.Search("a" + ff).value_or(V{"error"}), (V{"2", "3", "4"}));
  EXPECT_EQ(db_.Search(ff).value_or(V{"error"}), (V{"6", "7"}));
  EXPECT_EQ(db_.Search(ff + ff).value_or(V{"error"}), (V{"7"}));
}

TEST_F(LevelDBTest, SearchPageCutsPagesFromTheSortedEntries) {
  PutAll({{"a5", 5}, {"a1", 1}, {"a3", 3}, {"a2", 2}, {"a4", 4}, {"b1", 9}});
  struct Case {
    int64_t page, size;
    // Empty means that there is no page at all, which differs from a page with the items "[]".
    std::optional<std::string> items;
    int64_t totalPage;
  };
  // A page starts at (page - 1) * size among the five entries under "a". Page 6 of size 1 starts
  // at 5, equal to the total, and is empty; page 4 of size 2 starts at 6 and does not exist. Five
  // entries by two make three pages.
  const Case cases[] = {
      {1, 2, "[1,2]", 3},       {2, 2, "[3,4]", 3}, {3, 2, "[5]", 3}, {1, 5, "[1,2,3,4,5]", 1},
      {1, 9, "[1,2,3,4,5]", 1}, {6, 1, "[]", 5},  // first position equals the total
      {4, 2, std::nullopt, 3},                    // first position beyond the total
      {7, 1, std::nullopt, 5},
  };
  for (const auto& c : cases) {
    auto page = db_.SearchPage("a", c.page, c.size);
    ASSERT_TRUE(page.has_value()) << page.error();
    SCOPED_TRACE(testing::Message() << "page " << c.page << " size " << c.size);
    // Two layers: the outer result says whether the search worked, the inner one whether the page
    // exists.
    ASSERT_EQ(page->has_value(), c.items.has_value());
    if (!c.items) continue;
    EXPECT_EQ((*page)->Items.text, *c.items);
    EXPECT_EQ((*page)->Page, c.page);
    EXPECT_EQ((*page)->PageSize, c.size);
    EXPECT_EQ((*page)->Total, 5);
    EXPECT_EQ((*page)->TotalPage, c.totalPage);
  }
}

TEST_F(LevelDBTest, SearchPageKeepsStoredJsonVerbatimAndRejectsBadArguments) {
  PutAll({{"u1", {{"name", "x"}, {"tags", {1, 2}}}}, {"u2", nullptr}});
  auto page = db_.SearchPage("u", 1, 10);
  ASSERT_TRUE(page.has_value() && page->has_value());
  EXPECT_EQ((*page)->Items.text, R"([{"name":"x","tags":[1,2]},null])");

  auto empty = db_.SearchPage("none", 1, 10);
  ASSERT_TRUE(empty.has_value() && empty->has_value());
  EXPECT_EQ((*empty)->Items.text, "[]");
  EXPECT_EQ((*empty)->TotalPage, 0);

  // Pages count from 1 and need a size above zero; anything else is an error, not an empty page.
  EXPECT_FALSE(db_.SearchPage("u", 1, 0).has_value());
  EXPECT_FALSE(db_.SearchPage("u", 0, 10).has_value());
}

TEST_F(LevelDBTest, LockedDirectoryCannotBeOpenedTwice) {
  auto second = store::NewLevelDB(dir_);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find("lock"), std::string::npos) << second.error();

  // Closing releases the lock and keeps what was written.
  ASSERT_TRUE(db_.Put("k", 1).has_value());
  ASSERT_TRUE(db_.Close().has_value());
  // A closed store answers with an error instead of touching a database that is gone.
  EXPECT_FALSE(db_.Get("k").has_value());
  auto reopened = store::NewLevelDB(dir_);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ(reopened->Get("k").value_or(""), "1");
}

}  // namespace
