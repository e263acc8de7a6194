#include "http/url.hpp"

#include <gtest/gtest.h>

#include "http/router.hpp"

namespace {

TEST(Url, SplitTargetForms) {
  auto origin = http::SplitTarget("/a/b?x=1#frag");
  EXPECT_EQ(origin.path, "/a/b");
  EXPECT_EQ(origin.query, "x=1");
  auto absolute = http::SplitTarget("http://host:8080/a?y=2");
  EXPECT_EQ(absolute.path, "/a");
  EXPECT_EQ(absolute.query, "y=2");
  EXPECT_EQ(http::SplitTarget("http://host").path, "/");
}

TEST(Url, DecodePath) {
  EXPECT_EQ(http::DecodePath("/a%20b+c"), "/a b+c");
  EXPECT_FALSE(http::DecodePath("/a%2"));
  EXPECT_FALSE(http::DecodePath("/a%zz"));
}

TEST(Router, JoinPathPutsOneSlashAtTheSeam) {
  EXPECT_EQ(http::JoinPath("/api/chat/", "list"), "/api/chat/list");
  EXPECT_EQ(http::JoinPath("/api/chat", "/list"), "/api/chat/list");
  EXPECT_EQ(http::JoinPath("/api/chat//", "//role/list"), "/api/chat/role/list");
  EXPECT_EQ(http::JoinPath("/api/chat/", ""), "/api/chat/");
}

}  // namespace
