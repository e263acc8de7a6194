#pragma once
// A test server for one route group: the administrator sign-in, a user sign-in by id
// (the accounts group is not part of these tests) and the group's own routes.
#include <charconv>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "handler/admin_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/resp.hpp"
#include "handler/routes.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace testkit {

inline constexpr const char* kNotAuth = R"({"code":400,"message":"Not Authorized"})";
inline constexpr const char* kBadParams = R"({"code":1,"message":"非法参数或参数解析失败"})";

class ApiServer {
 public:
  explicit ApiServer(std::function<void(core::AppServer&)> routes)
      : server_(false, [this, routes](core::AppServer& app) {
          admin_ = std::make_unique<handler::AdminHandler>(app.AppConfig, app.Chats,
                                                           *app.Shared->admin_login_attempts);
          handler::RegisterAdminRoutes(app.Engine, *admin_);
          // On an open path, so that it works without a cookie; the body is the user id.
          app.Engine.Group("/api/user/").POST("login", [](http::Context& c) {
            return UserLogin(c);
          });
          routes(app);
        }) {}

  HttpResponse AdminLogin(CookieJar& jar) {
    return Post("/api/admin/login", R"({"username":"admin","password":"s3cret"})", jar);
  }
  HttpResponse UserLogin(CookieJar& jar, uint64_t id) {
    return Post("/api/user/login", std::to_string(id), jar);
  }
  HttpResponse Get(const std::string& target, CookieJar& jar) {
    auto r = testkit::Get(server_.Port(), target, jar.With());
    jar.Take(r);
    return r;
  }
  HttpResponse Post(const std::string& target, std::string body, CookieJar& jar) {
    auto r =
        Fetch(server_.Port(),
              {"POST", target, jar.With({{"Content-Type", "application/json"}}), std::move(body)});
    jar.Take(r);
    return r;
  }
  core::AppServer& App() { return server_.App(); }
  uint16_t Port() { return server_.Port(); }

 private:
  static boost::asio::awaitable<void> UserLogin(http::Context& c) {
    uint64_t id = 0;
    auto body = c.Body();
    std::from_chars(body.data(), body.data() + body.size(), id);
    if (auto saved = handler::SetLoginUser(c, id); saved)
      resp::SUCCESS(c);
    else
      resp::ERROR(c, saved.error());
    co_return;
  }

  std::unique_ptr<handler::AdminHandler> admin_;
  TestServer server_;
};

// The "data" of a success envelope; fails the test on any other answer.
inline nlohmann::json Data(const HttpResponse& r) {
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  EXPECT_TRUE(j.is_object() && j.value("code", -1) == 0) << r.body;
  return j.is_object() && j.contains("data") ? j["data"] : nlohmann::json();
}

}  // namespace testkit
