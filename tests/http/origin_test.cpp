/*
 * Table-driven checks of two predicates on the text of an Origin header: one accepts plain http on
 * a loopback host, the other compares an origin with the Host value of the server it reached. Each
 * row goes straight into the predicate, and the failing text is streamed into the message.
 */
#include "http/origin.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Origin, LoopbackOriginsAreHttpOnLoopbackHostsWithAnyPort) {
  for (const char* origin : {"http://localhost", "http://localhost:5173", "http://127.0.0.1:8080",
                             "http://[::1]:3000", "http://[::1]"})
    EXPECT_TRUE(http::IsLoopbackOrigin(origin)) << origin;
  // The host is compared whole, so a loopback name with a suffix fails, and so does 127.0.0.2. A
  // colon needs a port after it, and 123456 has too many digits for one.
  for (const char* origin : {"", "null", "https://localhost:3000", "http://localhost.evil.example",
                             "http://localhost:80x", "http://localhost:",
                             "http://127.0.0.1.evil.example", "http://127.0.0.2", "http://[::1]x",
                             "http://evil.example/http://localhost", "http://localhost:123456"})
    EXPECT_FALSE(http::IsLoopbackOrigin(origin)) << origin;
}

TEST(Origin, AnOriginMatchesTheHostOfItsOwnServer) {
  struct Case {
    const char* origin;
    const char* host;
    bool match;
  };
  // A missing port is filled in from the scheme: https without a port equals host port 443, while
  // http means 80 and so differs from 443. "null" fails even against the same text.
  const Case cases[] = {
      {"http://127.0.0.1:5678", "127.0.0.1:5678", true},
      {"https://Chat.Example.com", "chat.example.com", true},
      {"https://chat.example.com", "chat.example.com:443", true},
      {"http://chat.example.com", "chat.example.com:80", true},
      {"http://[::1]:8080", "[::1]:8080", true},
      {"http://127.0.0.1:5678", "127.0.0.1:5679", false},
      {"http://chat.example.com", "chat.example.com:443", false},
      {"https://chat.example.com.evil", "chat.example.com", false},
      {"null", "null", false},
      {"http://a.example", "", false},
      {"http://a.example/", "a.example", false},
      {"ftp://a.example", "a.example", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::OriginMatchesHost(c.origin, c.host), c.match) << c.origin << " " << c.host;
}

}  // namespace
