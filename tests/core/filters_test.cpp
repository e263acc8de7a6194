// The filter chain as Init installs it, over loopback HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core/app_server.hpp"
#include "core/middleware.hpp"
#include "handler/login_user.hpp"
#include "handler/resp.hpp"
#include "http/context.hpp"
#include "http/cookie_store.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace {

using boost::asio::awaitable;
using testkit::HeaderList;
using testkit::HttpRequest;

// The code 400 is part of the JSON body only; the HTTP status of such a refusal is 200.
constexpr const char* kNotAuth = R"({"code":400,"message":"Not Authorized"})";
constexpr const char* kPanic = R"({"code":1,"message":"系统开小差了"})";

// Shows whether the list handler ran, independently of what the client received. Tests compare it
// with a value read beforehand, since it lives on from one test to the next.
std::atomic<int> list_runs{0};

// Offers one route for each situation the filters must tell apart: open paths, paths that need a
// login, and handlers that throw before or after writing.
void Routes(core::AppServer& app) {
  auto ok = [](http::Context& c) -> awaitable<void> {
    resp::SUCCESS(c, c.Path());
    co_return;
  };
  auto user = app.Engine.Group("/api/user/");
  user.GET("list", [](http::Context& c) -> awaitable<void> {
    ++list_runs;
    resp::SUCCESS(c, "list");
    co_return;
  });
  // Stands in for the real login and makes user 7 the session's user. If the session cannot be
  // saved, the error is answered instead of a success, so a success implies that the cookie was
  // set.
  user.POST("login", [](http::Context& c) -> awaitable<void> {
    if (auto saved = handler::SetLoginUser(c, 7); !saved) {
      resp::ERROR(c, saved.error());
      co_return;
    }
    resp::SUCCESS(c);
  });
  user.POST("register", ok);
  auto apikey = app.Engine.Group("/api/apikey/");
  apikey.POST("add", ok);
  apikey.GET("list", ok);
  auto test = app.Engine.Group("/api/test/");
  // Throws before anything is written, so the error filter supplies the whole answer. The
  // co_return after it is not reached but makes the lambda a coroutine.
  test.GET("boom", [](http::Context&) -> awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  });
  // Throws after status and body are set, which leaves the error filter with an answer that is
  // already begun.
  test.GET("late", [](http::Context& c) -> awaitable<void> {
    c.Data(202, "text/plain", "partial");
    throw std::out_of_range("late boom");
    co_return;
  });
}

// Makes session cookies without going through the login route, so a test can choose the values and
// the time of signing.
class Filters : public ::testing::Test {
 protected:
  // The store uses the test server's own session settings; otherwise the signature would not be
  // accepted. The default time is evaluated at each call, and a caller may pass an earlier one to
  // get an expired cookie.
  std::string SignedCookie(http::SessionValues values, int64_t at = http::CookieStore::Now()) {
    http::CookieStore store(core::CookieOptionsOf(testkit::TestConfig().Session));
    return "CHAT_SESSION_ID=" + store.Encode(values, at).value();
  }
  HeaderList LoggedIn() { return {{"Cookie", SignedCookie({{"SESSION_USER_ID", "7"}})}}; }
};

// The server is a member of the fixture, and a new fixture is made for each test, so each test
// talks to a fresh server. This one runs without debug mode and therefore without CORS.
class FiltersRelease : public Filters {
 protected:
  testkit::TestServer server{false, Routes};
};

// The same routes in debug mode, where the CORS filter surrounds the others.
class FiltersDebug : public Filters {
 protected:
  testkit::TestServer server{true, Routes};
};

// None of these requests has a cookie, so whatever is not refused must have passed as an open
// path.
TEST_F(FiltersRelease, OpenPathsAreExactAndCaseSensitive) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* body;
  };
  // "/api/user/login/x" shows that an open path is no prefix, and the query case shows that an
  // open path in the query string does not count. "%6C" is the letter l, so "/api/user/%6Cogin" is
  // decoded to the open "/api/user/login" and also reaches its route.
  const Case cases[] = {
      {"POST", "/api/user/login", 200, R"({"code":0})"},
      {"POST", "/api/user/register", 200, R"({"code":0,"data":"/api/user/register"})"},
      // Open, but no route for GET: the engine's 404 after the filters.
      {"GET", "/api/user/login", 404, "404 page not found"},
      {"GET", "/api/admin/login", 404, "404 page not found"},
      {"POST", "/api/user/login/x", 200, kNotAuth},
      {"POST", "/API/user/login", 200, kNotAuth},
      {"POST", "/api/apikey/add", 200, kNotAuth},
      {"GET", "/api/apikey/list", 200, kNotAuth},
      {"GET", "/api/user/list?x=/api/user/login", 200, kNotAuth},
      // The decoded path is compared.
      {"POST", "/api/user/%6Cogin", 200, R"({"code":0})"},
  };
  for (const auto& c : cases) {
    auto r = testkit::Fetch(server.Port(), {c.method, c.target});
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
  }
}

// The body alone would not prove that the handler was skipped, so its counter is checked as well.
TEST_F(FiltersRelease, RefusedRequestsDoNotReachTheHandler) {
  int before = list_runs;
  auto r = testkit::Get(server.Port(), "/api/user/list");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, kNotAuth);
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(list_runs, before);
}

// Follows a session from login to the next request, then alters its cookie. Any changed character
// must turn it into no login instead of an error.
TEST_F(FiltersRelease, LoginCookieAdmitsAndSurvivesNoTampering) {
  testkit::CookieJar jar;
  auto login = testkit::Fetch(server.Port(), {"POST", "/api/user/login"});
  // The assertion stops the test here, because the following steps read the one cookie line.
  ASSERT_EQ(login.Headers("Set-Cookie").size(), 1u);
  auto line = login.Header("Set-Cookie");
  EXPECT_NE(line.find("; Path=/"), std::string::npos) << line;
  // 2592000 seconds are 30 days, 30 * 24 * 3600.
  EXPECT_NE(line.find("; Max-Age=2592000; HttpOnly; SameSite=Lax"), std::string::npos) << line;
  jar.Take(login);
  EXPECT_EQ(testkit::Get(server.Port(), "/api/user/list", jar.With()).body,
            R"({"code":0,"data":"list"})");

  std::string value = jar.Value("CHAT_SESSION_ID");
  // The first, middle and last characters are tried so that a change in different parts of the
  // value is covered.
  for (size_t pos : {size_t{0}, value.size() / 2, value.size() - 1}) {
    std::string tampered = value;
    // An 'x' becomes 'y' and anything else becomes 'x', so the character is sure to differ from
    // the original.
    tampered[pos] = tampered[pos] == 'x' ? 'y' : 'x';
    auto r =
        testkit::Get(server.Port(), "/api/user/list", {{"Cookie", "CHAT_SESSION_ID=" + tampered}});
    EXPECT_EQ(r.body, kNotAuth) << "position " << pos;
  }
}

// Each cookie is well formed but fails for its own reason: too old, without a login value, or
// signed with a different key. All of them get the ordinary refusal.
TEST_F(FiltersRelease, ExpiredOrForeignCookiesCountAsNoLogin) {
  // Five seconds past the limit keeps the case clear of the exact boundary.
  auto old = http::CookieStore::Now() - http::CookieStore::kMaxAgeSeconds - 5;
  EXPECT_EQ(testkit::Get(server.Port(), "/api/user/list",
                         {{"Cookie", SignedCookie({{"SESSION_USER_ID", "7"}}, old)}})
                .body,
            kNotAuth);
  EXPECT_EQ(
      testkit::Get(server.Port(), "/api/user/list", {{"Cookie", SignedCookie({{"OTHER", "7"}})}})
          .body,
      kNotAuth);
  // Only the key is replaced. The cookie keeps the expected name, so it is read by the server and
  // must fail on its signature.
  auto other = core::CookieOptionsOf(testkit::TestConfig().Session);
  other.SecretKey = "another key";
  auto foreign =
      "CHAT_SESSION_ID=" +
      http::CookieStore(other).Encode({{"SESSION_USER_ID", "7"}}, http::CookieStore::Now()).value();
  EXPECT_EQ(testkit::Get(server.Port(), "/api/user/list", {{"Cookie", foreign}}).body, kNotAuth);
  // The administrator mark admits as well.
  EXPECT_EQ(testkit::Get(server.Port(), "/api/user/list",
                         {{"Cookie", "a=b; " + SignedCookie({{"SESSION_ADMIN", "1"}})}})
                .body,
            R"({"code":0,"data":"list"})");
}

// The login check runs before the route lookup has its say, so a visitor without a login gets the
// same answer for a path that does not exist as for one that does. The 404 appears after the
// login.
TEST_F(FiltersRelease, UnknownPathAnswersDependOnTheLogin) {
  auto without = testkit::Get(server.Port(), "/api/nowhere");
  EXPECT_EQ(without.status, 200u);
  EXPECT_EQ(without.body, kNotAuth);
  auto with = testkit::Get(server.Port(), "/api/nowhere", LoggedIn());
  EXPECT_EQ(with.status, 404u);
  EXPECT_EQ(with.body, "404 page not found");
}

// The error filter catches what a handler throws, whatever its exception type here, and appends
// the envelope. For "late" the result is status 202 with "partial" followed by the JSON.
TEST_F(FiltersRelease, HandlerExceptionsBecomeTheEnvelopeAndServingGoesOn) {
  testkit::HttpClient client(server.Port());
  auto boom = client.Send({"GET", "/api/test/boom", LoggedIn()});
  EXPECT_EQ(boom.status, 200u);
  EXPECT_EQ(boom.body, kPanic);
  // Appended to what the handler had written, whose status stands.
  auto late = client.Send({"GET", "/api/test/late", LoggedIn()});
  EXPECT_EQ(late.status, 202u);
  EXPECT_EQ(late.body, std::string("partial") + kPanic);
  auto after = client.Send({"GET", "/api/user/list", LoggedIn()});
  EXPECT_EQ(after.body, R"({"code":0,"data":"list"})");
}

// Without the CORS filter, OPTIONS is a method like the others. The open path passes the login
// check and finds no route, giving 404, while the closed path is refused first.
TEST_F(FiltersRelease, NoCorsWithoutDebug) {
  auto r = testkit::Fetch(server.Port(),
                          {"OPTIONS", "/api/user/login", {{"Origin", "http://front.example"}}});
  EXPECT_EQ(r.status, 404u);
  for (const auto& [name, value] : r.headers) EXPECT_FALSE(name.starts_with("Access-Control-"));
  auto refused = testkit::Fetch(
      server.Port(), {"OPTIONS", "/api/user/list", {{"Origin", "http://front.example"}}});
  EXPECT_EQ(refused.body, kNotAuth);
}

// The requests have no login, so the headers are seen on a refusal. A page needs them there as
// well, or the browser would hide the refusal from its script.
TEST_F(FiltersDebug, CorsHeadersOnlyForLoopbackOrigins) {
  for (const char* origin :
       {"http://localhost:5173", "http://127.0.0.1:8080", "http://[::1]:3000"}) {
    auto with = testkit::Get(server.Port(), "/api/user/list", {{"Origin", origin}});
    // The caller's origin is echoed, port and brackets included, because the browser compares it
    // with the page's origin exactly.
    EXPECT_EQ(with.Header("Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(with.Header("Access-Control-Allow-Methods"),
              "POST, GET, OPTIONS, PUT, DELETE, UPDATE");
    EXPECT_EQ(with.Header("Access-Control-Allow-Headers"),
              "Authorization, Content-Length, Content-Type, Quillon-TOKEN, ACCESS-KEY");
    EXPECT_EQ(with.Header("Access-Control-Expose-Headers"),
              "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers");
    EXPECT_EQ(with.Header("Access-Control-Max-Age"), "172800");
    EXPECT_EQ(with.Header("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(with.body, kNotAuth);
  }
  // A foreign page, with or without the user's cookie, is not told it may read.
  for (const char* origin : {"http://front.example", "null", "https://localhost:5173"}) {
    for (const auto& headers :
         {HeaderList{{"Origin", origin}}, HeaderList{{"Origin", origin}, LoggedIn().front()}}) {
      auto r = testkit::Get(server.Port(), "/api/user/list", headers);
      for (const auto& [name, value] : r.headers)
        EXPECT_FALSE(name.starts_with("Access-Control-")) << origin << " " << name;
    }
  }
  // Without an Origin header there is no page to answer, so the CORS headers are left out
  // entirely.
  auto without = testkit::Get(server.Port(), "/api/user/list");
  for (const auto& [name, value] : without.headers)
    EXPECT_FALSE(name.starts_with("Access-Control-")) << name;
}

// The CORS filter writes the JSON string "ok!" and still calls the next filter. On the open path
// nothing is added to it; on the closed path the login refusal follows, so the body holds two JSON
// values in a row.
TEST_F(FiltersDebug, OptionsAnswersOkAndTheChainGoesOn) {
  auto open = testkit::Fetch(server.Port(), {"OPTIONS", "/api/user/login"});
  EXPECT_EQ(open.status, 200u);
  EXPECT_EQ(open.body, R"("ok!")");
  auto refused = testkit::Fetch(server.Port(), {"OPTIONS", "/api/user/list"});
  EXPECT_EQ(refused.status, 200u);
  EXPECT_EQ(refused.body, std::string(R"("ok!")") + kNotAuth);
}

// Being wrapped by CORS must not change who handles a handler's exception: the error filter sits
// closer to it and answers first, so the client sees the same envelope as without debug mode.
TEST_F(FiltersDebug, HandlerExceptionsStillGetTheEnvelope) {
  auto boom = testkit::Get(server.Port(), "/api/test/boom", LoggedIn());
  EXPECT_EQ(boom.status, 200u);
  EXPECT_EQ(boom.body, kPanic);
}

}  // namespace

TEST(SessionCookieOptions, SameSiteNumbersOfTheConfiguration) {
  using Mode = http::CookieOptions::SameSiteMode;
  // 2, 3 and 4 select Lax, Strict and None. Numbers outside that range, including negative ones,
  // fall back to Unset and are not an error.
  const std::pair<int64_t, Mode> cases[] = {{0, Mode::Unset},  {1, Mode::Unset}, {2, Mode::Lax},
                                            {3, Mode::Strict}, {4, Mode::None},  {5, Mode::Unset},
                                            {-1, Mode::Unset}};
  auto session = testkit::TestConfig().Session;
  for (auto [number, mode] : cases) {
    // Only this field changes from case to case; the name, key and age must come through unchanged
    // each time.
    session.SameSite = number;
    auto options = core::CookieOptionsOf(session);
    EXPECT_EQ(options.SameSite, mode) << number;
    EXPECT_EQ(options.SecretKey, session.SecretKey);
    EXPECT_EQ(options.Name, session.Name);
    EXPECT_EQ(options.MaxAge, session.MaxAge);
  }
}
