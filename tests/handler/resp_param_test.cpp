// Envelope writers and query readers, over loopback HTTP.
#include <gtest/gtest.h>

#include "core/middleware.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "http/cookie_store.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace {

using boost::asio::awaitable;

// Mounts each envelope writer or query reader behind its own GET path under /t/, so a test can
// request it over loopback and compare the exact bytes that come back. The fixture below passes
// this function to its server.
void Routes(core::AppServer& app) {
  auto t = app.Engine.Group("/t/");
  // The parameter is a plain function pointer, so only lambdas without captures can be passed. The
  // inner handler copies that pointer because the route outlives this call, while the group is
  // referenced only during registration.
  auto route = [&t](const char* path, void (*write)(http::Context&)) {
    t.GET(path, [write](http::Context& c) -> awaitable<void> {
      write(c);
      co_return;
    });
  };
  route("success", [](http::Context& c) { resp::SUCCESS(c); });
  route("success-data", [](http::Context& c) { resp::SUCCESS(c, "Success"); });
  route("success-escaped", [](http::Context& c) { resp::SUCCESS(c, "a<b>&c"); });
  route("error", [](http::Context& c) { resp::ERROR(c); });
  route("error-empty", [](http::Context& c) { resp::ERROR(c, ""); });
  route("error-message", [](http::Context& c) { resp::ERROR(c, "用户名不存在"); });
  route("not-auth", [](http::Context& c) { resp::NotAuth(c); });
  // The fallback is -7, a number no query in the test sends, so seeing it in an answer can only
  // mean the query was rejected.
  route("int", [](http::Context& c) { resp::SUCCESS(c, param::GetInt(c, "n", -7)); });
  route("trim", [](http::Context& c) { resp::SUCCESS(c, param::GetTrim(c, "s")); });
}

class Envelope : public ::testing::Test {
 protected:
  testkit::HttpResponse Get(const std::string& target) {
    http::CookieStore store(core::CookieOptionsOf(testkit::TestConfig().Session));
    auto cookie = "CHAT_SESSION_ID=" +
                  store.Encode({{"SESSION_USER_ID", "1"}}, http::CookieStore::Now()).value();
    return client.Send({"GET", target, {{"Cookie", cookie}}});
  }
  // The server must stay declared before the client, whose initializer asks it for its port.
  testkit::TestServer server{false, Routes};
  testkit::HttpClient client{server.Port()};
};

TEST_F(Envelope, BodiesAreByteExact) {
  struct Case {
    const char* target;
    const char* body;
  };
  for (auto c : {Case{"/t/success", R"({"code":0})"},
                 Case{"/t/success-data", R"({"code":0,"data":"Success"})"},
                 Case{"/t/success-escaped", R"({"code":0,"data":"a\u003cb\u003e\u0026c"})"},
                 Case{"/t/error", R"({"code":1})"}, Case{"/t/error-empty", R"({"code":1})"},
                 Case{"/t/error-message", R"({"code":1,"message":"用户名不存在"})"},
                 Case{"/t/not-auth", R"({"code":400,"message":"Not Authorized"})"}}) {
    auto r = Get(c.target);
    EXPECT_EQ(r.status, 200u) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8") << c.target;
  }
}

TEST_F(Envelope, GetInt) {
  struct Case {
    const char* query;
    const char* data;
  };
  // Signs are accepted once and blanks are not trimmed: %2B4 decodes to "+4" and reads as 4, while
  // +2 decodes to " 2" and falls back. One past the 64-bit maximum also falls back instead of
  // being clamped, and of two values the first counts.
  for (auto c : {Case{"n=2", "2"}, Case{"n=-3", "-3"}, Case{"n=%2B4", "4"}, Case{"n=abc", "-7"},
                 Case{"n=+2", "-7"},  // "+" in a query is a blank
                 Case{"n=%202", "-7"}, Case{"n=2%20", "-7"}, Case{"n=", "-7"}, Case{"", "-7"},
                 Case{"n=1.5", "-7"}, Case{"n=-", "-7"}, Case{"n=%2B-1", "-7"},
                 Case{"n=9223372036854775807", "9223372036854775807"},
                 Case{"n=-9223372036854775808", "-9223372036854775808"},
                 Case{"n=9223372036854775808", "-7"}, Case{"n=5&n=6", "5"}}) {
    EXPECT_EQ(Get(std::string("/t/int?") + c.query).body,
              std::string(R"({"code":0,"data":)") + c.data + "}")
        << c.query;
  }
}

TEST_F(Envelope, GetTrim) {
  struct Case {
    const char* query;
    const char* data;
  };
  // Only the ends are trimmed: %20%09a+b%0A decodes to blank, tab, "a b", newline and keeps its
  // inner blank. A missing parameter still gives "data":"", unlike the empty error message, which
  // is dropped.
  for (auto c : {Case{"s=++abc+", "abc"}, Case{"s=%20%09a+b%0A", "a b"}, Case{"", ""},
                 Case{"s=%E3%80%80%E4%BD%A0%E3%80%80", "你"},  // ideographic spaces
                 Case{"s=%C2%A0x", "x"}}) {
    EXPECT_EQ(Get(std::string("/t/trim?") + c.query).body,
              std::string(R"({"code":0,"data":")") + c.data + "\"}")
        << c.query;
  }
}

}  // namespace
