// Requests a foreign page makes a browser send with the user's cookie: refused where they
// change something, and the CORS answer only for trusted pages.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/app_server.hpp"
#include "core/middleware.hpp"
#include "handler/resp.hpp"
#include "http/context.hpp"
#include "http/cookie_store.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace {

using boost::asio::awaitable;
using testkit::HeaderList;

// A refusal travels with HTTP status 200, so this exact body is what tells it from an admitted
// request.
constexpr const char* kRefused = R"({"code":1,"message":"跨站请求已被拒绝"})";
// Config puts this origin on the allowed list of each server started here, and the cases use it as
// the trusted foreign page.
constexpr const char* kListed = "https://chat.example.com";

// Counts handler entries over all routes. It is atomic because a handler may increment it outside
// the test's thread, and it is not reset between cases, so Check compares differences.
std::atomic<int> runs{0};

// Gives each path the same handler, which echoes the path. The answer of an admitted request can
// then be predicted from the case alone: "/api/chat/list" yields
// {"code":0,"data":"/api/chat/list"}.
void Routes(core::AppServer& app) {
  auto ran = [](http::Context& c) -> awaitable<void> {
    // Counted before the answer is written, so the count is already up to date when the client has
    // the body.
    ++runs;
    resp::SUCCESS(c, c.Path());
    co_return;
  };
  // Of these GET routes only "/api/chat/list" is treated as a plain read; the tests expect the
  // others to be guarded although they are GETs.
  for (const char* path : {"/api/chat/remove", "/api/chat/clear", "/api/chat/stop",
                           "/api/chat/list", "/api/user/logout", "/api/admin/logout"})
    app.Engine.Handle("GET", path, ran);
  app.Engine.Handle("POST", "/api/chat/update", ran);
  app.Engine.Handle("POST", "/api/user/login", ran);
}

types::AppConfig Config() {
  auto c = testkit::TestConfig();
  c.Http.AllowedOrigins = {kListed};
  return c;
}

// Adds a signed session cookie for user 7 to the given headers. It is encoded with the same
// session settings the server is configured with, so the server accepts it and the login check
// does not answer in place of the filter under test.
HeaderList LoggedIn(HeaderList headers = {}) {
  http::CookieStore store(core::CookieOptionsOf(testkit::TestConfig().Session));
  headers.emplace_back(
      "Cookie", "CHAT_SESSION_ID=" +
                    store.Encode({{"SESSION_USER_ID", "7"}}, http::CookieStore::Now()).value());
  return headers;
}

// One request and its expected fate. The headers leave out the cookie, which Check adds, so each
// case shows just what a browser would say about the calling page.
struct Case {
  const char* method;
  const char* path;
  HeaderList headers;
  bool refused;
};

// Sends one case as a logged-in user and checks both the body and whether the handler ran. It
// relies on requests being sent one after another; a parallel request would disturb the count
// taken in the first line.
void Check(uint16_t port, const Case& c) {
  int before = runs;
  auto r = testkit::Fetch(port, {c.method, c.path, LoggedIn(c.headers)});
  // Method, path and headers make up the failure text, because many cases share one path and
  // differ only in a header.
  std::string shown = std::string(c.method) + " " + c.path;
  for (const auto& [k, v] : c.headers) shown += " " + k + ": " + v;
  EXPECT_EQ(r.status, 200u) << shown;
  if (c.refused) {
    EXPECT_EQ(r.body, kRefused) << shown;
    // An unchanged count proves that the request was stopped before the handler. The body alone
    // would not show that nothing had been deleted or ended.
    EXPECT_EQ(runs, before) << shown;
  } else {
    EXPECT_EQ(r.body, std::string(R"({"code":0,"data":")") + c.path + "\"}") << shown;
    EXPECT_EQ(runs, before + 1) << shown;
  }
}

// Runs without debug mode, where the listed origin and the server's own pages are trusted but
// loopback pages on other ports are not.
TEST(CrossSite, RequestsThatChangeStateNeedTheirOwnOrATrustedPage) {
  testkit::TestServer server(false, Routes, Config());
  const HeaderList cross = {{"Sec-Fetch-Site", "cross-site"}};
  std::vector<Case> cases;
  // A cross-site link or navigation to any GET that deletes or ends something.
  for (const char* path : {"/api/chat/remove", "/api/chat/clear", "/api/chat/stop",
                           "/api/user/logout", "/api/admin/logout"})
    cases.push_back({"GET", path, cross, true});
  // The cases isolate one signal at a time, then combine them. With no Origin and no
  // Sec-Fetch-Site the request passes, and the letter case of "Cross-Site" makes no difference. An
  // Origin of "null" counts as foreign, while a listed Origin outweighs a "cross-site" mark.
  const Case more[] = {
      {"GET", "/api/chat/clear", {}, false},  // curl, scripts
      {"GET", "/api/chat/clear", {{"Sec-Fetch-Site", "same-origin"}}, false},
      {"GET", "/api/chat/clear", {{"Sec-Fetch-Site", "same-site"}}, false},
      {"GET", "/api/chat/clear", {{"Sec-Fetch-Site", "none"}}, false},  // typed into the bar
      {"GET", "/api/chat/clear", {{"Sec-Fetch-Site", "Cross-Site"}}, true},
      {"GET", "/api/chat/clear", {{"Origin", "https://evil.example"}}, true},
      // Reading is what CORS guards; a cross-site read changes nothing.
      {"GET", "/api/chat/list", cross, false},
      {"POST", "/api/chat/update", cross, true},
      {"POST", "/api/user/login", {{"Origin", "https://evil.example"}}, true},
      {"POST", "/api/user/login", {{"Origin", "null"}}, true},
      {"POST", "/api/user/login", {{"Origin", "http://127.0.0.1"}}, false},  // its own Host
      {"POST", "/api/user/login", {{"Origin", "http://127.0.0.1:1"}}, true},
      {"POST", "/api/user/login", {{"Origin", kListed}, {"Sec-Fetch-Site", "cross-site"}}, false},
      // The browser's word for the same origin stands when a proxy has replaced Host.
      {"POST",
       "/api/user/login",
       {{"Origin", "https://chat.other.example"}, {"Sec-Fetch-Site", "same-origin"}},
       false},
      // Loopback pages are trusted in debug mode only.
      {"POST", "/api/user/login", {{"Origin", "http://localhost:5173"}}, true},
      {"POST", "/api/user/login", {}, false},
  };
  // Both groups run against one server, so a refusal must not affect the requests that follow it.
  cases.insert(cases.end(), std::begin(more), std::end(more));
  for (const auto& c : cases) Check(server.Port(), c);
}

// In debug mode loopback origins join the listed ones as trusted pages; other origins are still
// refused.
TEST(CrossSite, DebugModeTrustsLoopbackPagesAndTheListedOnes) {
  testkit::TestServer server(true, Routes, Config());
  // The last case has a cross-site mark but no Origin. There is then nothing to match against the
  // trusted pages, so debug mode refuses it too.
  const Case cases[] = {
      {"POST",
       "/api/user/login",
       {{"Origin", "http://localhost:5173"}, {"Sec-Fetch-Site", "cross-site"}},
       false},
      {"GET", "/api/chat/clear", {{"Origin", "http://[::1]:3000"}}, false},
      {"POST", "/api/user/login", {{"Origin", "https://evil.example"}}, true},
      {"GET", "/api/chat/clear", {{"Sec-Fetch-Site", "cross-site"}}, true},
  };
  for (const auto& c : cases) Check(server.Port(), c);

  // A trusted page gets its own origin echoed together with the credentials header. Browsers do
  // not accept "*" for requests with cookies, so the exact origin matters.
  auto listed = testkit::Get(server.Port(), "/api/chat/list", LoggedIn({{"Origin", kListed}}));
  EXPECT_EQ(listed.Header("Access-Control-Allow-Origin"), kListed);
  EXPECT_EQ(listed.Header("Access-Control-Allow-Credentials"), "true");
  // The refusal of a foreign page carries no CORS answer either.
  auto foreign = testkit::Fetch(
      server.Port(), {"POST", "/api/chat/update", LoggedIn({{"Origin", "https://evil.example"}})});
  EXPECT_EQ(foreign.body, kRefused);
  EXPECT_FALSE(foreign.Has("Access-Control-Allow-Origin"));
}

// The list has two separate effects: it admits state-changing requests in either mode, but brings
// CORS headers in debug mode only.
TEST(CrossSite, ListedOriginsGetNoCorsAnswerOutsideDebugMode) {
  testkit::TestServer server(false, Routes, Config());
  auto r = testkit::Get(server.Port(), "/api/chat/list", LoggedIn({{"Origin", kListed}}));
  // The handler's answer shows that the request was served, so the missing headers are not the
  // result of a refusal.
  EXPECT_EQ(r.body, R"({"code":0,"data":"/api/chat/list"})");
  for (const auto& [name, value] : r.headers) EXPECT_FALSE(name.starts_with("Access-Control-"));
}

}  // namespace
