/*
 * Exercises the steps a request target goes through: splitting into path and query,
 * percent-decoding the path, looking up single query values, and joining route prefixes with their
 * tails. The functions are called directly on literals, without a server.
 */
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
  // An absolute target without a path still yields one, so the result can be routed.
  EXPECT_EQ(http::SplitTarget("http://host").path, "/");
}

TEST(Url, DecodePath) {
  // A plus sign stays a plus in a path; only query values turn it into a blank.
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

// Browsers and scripts send raw characters that a strict query grammar refuses; one
// bad pair costs only itself.
TEST(Url, QueryValuesSurviveLooseNeighbours) {
  // The pair with %zz cannot be decoded, yet the pairs after it are still found.
  const std::string_view query = "text=a|b{c}&bad=%zz&q=a+b%20c&flag&model=gpt-4";
  EXPECT_EQ(http::QueryValue(query, "text"), "a|b{c}");
  EXPECT_EQ(http::QueryValue(query, "q"), "a b c");
  EXPECT_EQ(http::QueryValue(query, "model"), "gpt-4");
  // A name without an equals sign is present with an empty value, unlike an absent name, which
  // gives no value.
  EXPECT_EQ(http::QueryValue(query, "flag"), "");
  EXPECT_FALSE(http::QueryValue(query, "bad"));
  EXPECT_FALSE(http::QueryValue(query, "none"));
}

}  // namespace
