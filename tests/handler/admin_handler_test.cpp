// Administrator sign-in and sign-out over loopback HTTP.
#include "handler/admin_handler.hpp"

#include <gtest/gtest.h>

#include "handler/admin_mark.hpp"
#include "handler/resp.hpp"
#include "handler/routes.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace {

using boost::asio::awaitable;

// Bodies are compared as whole text, so member order and spacing count too.
constexpr const char* kNotAuth = R"({"code":400,"message":"Not Authorized"})";
// A wrong name, a wrong password and a missing field all get this same answer.
constexpr const char* kMismatch = R"({"code":1,"message":"用户名或密码错误"})";

// A loopback server with the administrator routes and one guarded route, /api/config/get, which
// the tests use to ask whether a jar counts as signed in.
struct AdminServer {
  explicit AdminServer(types::AppConfig config = testkit::TestConfig())
      : server(
            false,
            [this](core::AppServer& app) {
              handler = std::make_unique<handler::AdminHandler>(app.AppConfig, app.Chats,
                                                                *app.Shared->admin_login_attempts);
              handler::RegisterAdminRoutes(app.Engine, *handler);
              app.Engine.Group("/api/config/").GET("get", [](http::Context& c) -> awaitable<void> {
                // On refusal RequireAdmin has already written the answer, so the route adds
                // nothing; a second answer here would spoil the body the tests compare.
                if (handler::RequireAdmin(c)) resp::SUCCESS(c, "settings");
                co_return;
              });
            },
            std::move(config)) {}

  // Takes the body as raw text so that malformed JSON can be sent too. The jar keeps whatever
  // cookies come back.
  testkit::HttpResponse Login(std::string body, testkit::CookieJar& jar) {
    auto r = testkit::Fetch(server.Port(),
                            {"POST", "/api/admin/login",
                             jar.With({{"Content-Type", "application/json"}}), std::move(body)});
    jar.Take(r);
    return r;
  }
  testkit::HttpResponse Get(const std::string& target, const testkit::CookieJar& jar) {
    return testkit::Get(server.Port(), target, jar.With());
  }

  // Must stay declared before the server: the callback passed to the server's constructor assigns
  // it, and members are built in this order. In reverse, the server is gone before the handler its
  // routes refer to.
  std::unique_ptr<handler::AdminHandler> handler;
  testkit::TestServer server;
};

TEST(AdminHandler, SignInSignOut) {
  AdminServer s;
  testkit::CookieJar jar;
  EXPECT_EQ(s.Get("/api/config/get", jar).body, kNotAuth);

  auto in = s.Login(R"({"username":"admin","password":"s3cret"})", jar);
  EXPECT_EQ(in.body, R"({"code":0})");
  EXPECT_FALSE(jar.Value("CHAT_SESSION_ID").empty());
  EXPECT_EQ(s.Get("/api/config/get", jar).body, R"({"code":0,"data":"settings"})");

  auto out = s.Get("/api/admin/logout", jar);
  EXPECT_EQ(out.body, R"({"code":0})");
  // Get does not update the jar, so the sign-out answer has to be taken in by hand before the next
  // request.
  jar.Take(out);
  EXPECT_EQ(s.Get("/api/config/get", jar).body, kNotAuth);
  // Sign-out itself needs a signed-in administrator, so a second one is refused.
  EXPECT_EQ(s.Get("/api/admin/logout", jar).body, kNotAuth);
}

// The name is compared with its letter case, and a trailing space in the password counts. A
// missing field is a mismatch, while text that is not JSON or a name that is a number is a
// parameter error.
TEST(AdminHandler, RefusedSignIns) {
  AdminServer s;
  struct Case {
    const char* body;
    const char* answer;
  };
  for (auto c : {Case{R"({"username":"admin","password":"wrong"})", kMismatch},
                 Case{R"({"username":"Admin","password":"s3cret"})", kMismatch},
                 Case{R"({"username":"admin","password":"s3cret "})", kMismatch},
                 Case{R"({"username":"admin"})", kMismatch}, Case{"{}", kMismatch},
                 Case{"not json", R"({"code":1,"message":"非法参数或参数解析失败"})"},
                 Case{R"({"username":1})", R"({"code":1,"message":"非法参数或参数解析失败"})"}}) {
    // A new jar for each case, so that no cookie is carried over from an earlier one.
    testkit::CookieJar jar;
    auto r = s.Login(c.body, jar);
    EXPECT_EQ(r.body, c.answer) << c.body;
    // A refused sign-in must not start a session, so no cookie may be set.
    EXPECT_FALSE(r.Has("Set-Cookie")) << c.body;
  }
}

TEST(AdminHandler, AnEmptyConfiguredPasswordNeverMatches) {
  // The config is changed before the server is built, because AdminServer moves its own copy into
  // the server at construction.
  auto config = testkit::TestConfig();
  config.Manager.Password = "";
  AdminServer s(config);
  testkit::CookieJar jar;
  EXPECT_EQ(s.Login(R"({"username":"admin","password":""})", jar).body, kMismatch);
  EXPECT_EQ(s.Login(R"({"username":"admin"})", jar).body, kMismatch);
}

}  // namespace
