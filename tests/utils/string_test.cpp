#include "utils/string.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace {

TEST(GenPassword, KnownVectors) {
  EXPECT_EQ(utils::GenPassword("", ""),
            "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  EXPECT_EQ(utils::GenPassword("abc", ""),
            "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  // Password bytes immediately followed by the salt bytes.
  EXPECT_EQ(utils::GenPassword("a", "bc"), utils::GenPassword("abc", ""));
  EXPECT_EQ(utils::GenPassword("", "abc"), utils::GenPassword("abc", ""));
  EXPECT_NE(utils::GenPassword("password", "salt1234"), utils::GenPassword("password", "salt1235"));
  EXPECT_THAT(utils::GenPassword("密码", "x"), testing::MatchesRegex("[0-9a-f]{64}"));
}

TEST(RandString, LengthAndAlphabet) {
  for (int n : {0, 1, 8, 42, 64, 1000}) {
    auto s = utils::RandString(n);
    EXPECT_EQ(s.size(), static_cast<size_t>(n));
    EXPECT_EQ(s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  }
  EXPECT_EQ(utils::RandString(-3), "");
  EXPECT_NE(utils::RandString(42), utils::RandString(42));
}

TEST(RandString, EveryCharacterRoughlyEquallyOften) {
  std::map<char, int> count;
  const int total = 36 * 4000;
  for (char c : utils::RandString(total)) ++count[c];
  ASSERT_EQ(count.size(), 36u);
  for (auto [c, n] : count) {
    // Expected 4000 each; +-15% is far outside random noise (sd ~ 62).
    EXPECT_GT(n, 3400) << c;
    EXPECT_LT(n, 4600) << c;
  }
}

TEST(RandomNumber, Range) {
  std::set<int64_t> seen;
  for (int k = 0; k < 20000; ++k) {
    auto v = utils::RandomNumber(5);
    EXPECT_GE(v, 100000);
    EXPECT_LE(v, 1000000);
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 15000u);
  bool low = false, high = false;
  for (int k = 0; k < 2000 && !(low && high); ++k) {
    auto v = utils::RandomNumber(0);
    EXPECT_GE(v, 1);
    EXPECT_LE(v, 10);
    low = low || v == 1;
    high = high || v == 10;
  }
  EXPECT_TRUE(low && high);  // both ends included
  EXPECT_GE(utils::RandomNumber(17), 100000000000000000);
}

TEST(RandomNumber, FromSeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int k = 0; k < 1000; ++k) {
        auto v = utils::RandomNumber(3);
        if (v < 1000 || v > 10000) std::abort();
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST(ConstantTimeEquals, Cases) {
  EXPECT_TRUE(utils::ConstantTimeEquals("", ""));
  EXPECT_TRUE(utils::ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(utils::ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(utils::ConstantTimeEquals("abc", "abcd"));
  EXPECT_FALSE(utils::ConstantTimeEquals("", "a"));
}

TEST(MaskKey, Table) {
  struct Case {
    std::string key, masked;
  };
  for (const auto& c : std::vector<Case>{
           {"", "..."},
           {"a", "...a"},
           {"abcdefghijk", "...k"},         // 11 characters
           {"abcdefghijkl", "abc...ijkl"},  // 12 characters
           {"sk-1234567890abcdefWXYZ", "sk-...WXYZ"},
           {"密钥密钥密钥密钥密钥密钥", "密钥密...密钥密钥"},  // counted in characters
           {"短钥", "...钥"},
       }) {
    EXPECT_EQ(utils::MaskKey(c.key), c.masked) << c.key;
  }
}

TEST(MaskProxyURL, Table) {
  struct Case {
    std::string url, masked;
  };
  for (const auto& c : std::vector<Case>{
           {"http://user:secret@host:1", "http://user:***@host:1"},
           {"socks5://u:p%40ss@10.0.0.1:1080/x?y=1", "socks5://u:***@10.0.0.1:1080/x?y=1"},
           {"http://user@host:1", "http://user@host:1"},
           {"http://host:1", "http://host:1"},
           {"http://host:1/path@x", "http://host:1/path@x"},
           {"user:pw@host:3128", "user:***@host:3128"},
           {"http://u:a:b@c@host", "http://u:***@host"},
           {"", ""},
       }) {
    EXPECT_EQ(utils::MaskProxyURL(c.url), c.masked) << c.url;
  }
}

}  // namespace
