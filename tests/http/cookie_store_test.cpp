/*
 * Checks the signed session cookie from both sides: values encoded into text must decode to the
 * same values, and a changed, foreign, outdated or over-long text must be refused. Each test
 * builds its store from Settings, altering a copy where it needs other options. The time is passed
 * in as an argument, so signing and reading can be set apart by exact seconds without waiting. The
 * last test covers the Set-Cookie line, which is built from the options and a ready value.
 */
#include "http/cookie_store.hpp"

#include <gtest/gtest.h>

namespace {

http::CookieOptions Settings() {
  return http::CookieOptions{.SecretKey = "k3y", .Name = "CHAT_SESSION_ID", .Path = "/"};
}

// This is 14 Nov 2023 22:13:20 GMT. The expected Expires text further down depends on it.
constexpr int64_t kNow = 1'700'000'000;

TEST(CookieStore, RoundTripAndRefusals) {
  http::CookieStore store(Settings());
  // The note holds a separator, a semicolon, quotes, a blank and a character outside ASCII.
  // Several of these may not stand in a cookie value as they are, so the encoding has to carry
  // them through.
  http::SessionValues values{{"SESSION_USER_ID", "42"}, {"note", "a|b;c=\"d\" 你"}};
  auto value = store.Encode(values, kNow);
  ASSERT_TRUE(value);
  EXPECT_EQ(store.Decode(*value, kNow), values);

  // Any altered character breaks the signature.
  for (size_t i = 0; i < value->size(); ++i) {
    std::string tampered = *value;
    // A becomes B and anything else becomes A, so the character at that position really changes.
    tampered[i] = tampered[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(store.Decode(tampered, kNow)) << "position " << i;
  }
  // Another key, or the same value under another cookie name, does not verify.
  auto other_key = Settings();
  other_key.SecretKey = "other";
  EXPECT_FALSE(http::CookieStore(other_key).Decode(*value, kNow));
  auto other_name = Settings();
  // The key is the same here, so the refusal shows that the name takes part in the verification.
  other_name.Name = "OTHER";
  EXPECT_FALSE(http::CookieStore(other_name).Decode(*value, kNow));

  EXPECT_FALSE(store.Decode("", kNow));
  EXPECT_FALSE(store.Decode("garbage", kNow));
}

TEST(CookieStore, AgeAndFutureStampLimits) {
  constexpr int64_t kDay = 86400;
  constexpr int64_t kCap = http::CookieStore::kMaxAgeSeconds;
  constexpr int64_t kAhead = http::CookieStore::kMaxFutureSeconds;
  struct Case {
    int64_t max_age;
    int64_t read_after;  // seconds between signing and reading; negative: a future stamp
    bool accepted;
  };
  // Limits are inclusive: 3600 seconds pass and 3601 do not. A MaxAge of 365 days is still cut off
  // at kCap, and 0 or -1 mean kCap as well, not an unlimited life. A stamp may lie up to kAhead in
  // the future, and that bound holds even where MaxAge is 0.
  const Case cases[] = {
      {365 * kDay, kCap, true}, {365 * kDay, kCap + 1, false},
      {0, kCap, true},          {0, kCap + 1, false},
      {-1, kCap, true},         {-1, kCap + 1, false},
      {3600, 3600, true},       {3600, 3601, false},
      {3600, -kAhead, true},    {3600, -kAhead - 1, false},
      {0, -kAhead - 1, false},  {0, -3650 * kDay, false},
  };
  const http::CookieOptions base = Settings();
  for (const auto& c : cases) {
    auto settings = base;
    settings.MaxAge = c.max_age;
    http::CookieStore store(settings);
    auto value = store.Encode({{"k", "v"}}, kNow);
    ASSERT_TRUE(value);
    // A negative read_after puts the reading before the signing, which makes the stamp lie in the
    // future.
    EXPECT_EQ(store.Decode(*value, kNow + c.read_after).has_value(), c.accepted)
        << "MaxAge " << c.max_age << ", read after " << c.read_after << " s";
  }
}

TEST(CookieStore, ValuesLongerThan4096AreRefused) {
  http::CookieStore store(Settings());
  // 4000 characters leave 96 bytes for whatever the encoding adds, while 4050 leave 46, which is
  // too few. The limit applies to the finished text, not to the values.
  auto fits = store.Encode({{"k", std::string(4000, 'x')}}, kNow);
  ASSERT_TRUE(fits);
  EXPECT_LE(fits->size(), 4096u);
  EXPECT_FALSE(store.Encode({{"k", std::string(4050, 'x')}}, kNow));
  // Reading refuses an over-long value before looking at it.
  EXPECT_FALSE(store.Decode(*fits + std::string(4097 - fits->size(), 'x'), kNow));
}

TEST(CookieStore, SetCookieAttributes) {
  using Mode = http::CookieOptions::SameSiteMode;
  struct Case {
    int64_t max_age;
    Mode same_site;
    bool secure;
    bool http_only;
    const char* domain;
    const char* line;
  };
  // The lines are compared whole, so the order of the attributes counts. MaxAge 60 gives kNow plus
  // one minute, 22:14:20; 0 writes neither Expires nor Max-Age; -1 deletes the cookie with a date
  // just after the epoch and Max-Age=0. The leading dot of the domain is dropped.
  const Case cases[] = {
      {0, Mode::Unset, false, false, "", "CHAT_SESSION_ID=v; Path=/"},
      {0, Mode::Unset, false, true, "", "CHAT_SESSION_ID=v; Path=/; HttpOnly"},
      {60, Mode::Lax, false, false, "",
       "CHAT_SESSION_ID=v; Path=/; Expires=Tue, 14 Nov 2023 22:14:20 GMT; Max-Age=60; "
       "SameSite=Lax"},
      {-1, Mode::Strict, true, false, ".example.com",
       "CHAT_SESSION_ID=v; Path=/; Domain=example.com; Expires=Thu, 01 Jan 1970 00:00:01 GMT; "
       "Max-Age=0; Secure; SameSite=Strict"},
      {0, Mode::None, true, true, "", "CHAT_SESSION_ID=v; Path=/; HttpOnly; Secure; SameSite=None"},
  };
  for (const auto& c : cases) {
    auto s = Settings();
    s.MaxAge = c.max_age;
    s.SameSite = c.same_site;
    s.Secure = c.secure;
    s.HttpOnly = c.http_only;
    s.Domain = c.domain;
    EXPECT_EQ(http::CookieStore(s).SetCookieLine("v", kNow), c.line);
  }
}

}  // namespace
