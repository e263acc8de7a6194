/*
 * Gives derived tests a running HTTP server and short helpers that play its client. SetUp starts
 * the server on the database handle of DbTest, and StartServer builds both handlers inside the
 * server's setup callback while the fixture keeps them. Requests go through Post or Get, which
 * send the caller's jar and take the answer's cookies back into it, so one jar stands for one
 * browser. SignUp chains Register and Login and returns the session id, which Token turns into a
 * header for later requests. The server has to go before the handlers its routes refer to.
 */
#pragma once
// The account endpoints on a loopback server over the test database, with the
// administrator sign-in beside them and a tiny region file: 10.1.0.0/16 is in
// 中国|0|广东省|深圳市|电信, nothing else is covered.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handler/routes.hpp"
#include "handler/user_handler.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"
#include "utils/region/searcher.hpp"
#include "utils/region_fixture.hpp"

namespace usertest {

// Compared with whole bodies, so member order and spacing count as well as the code.
inline constexpr const char* kNotAuth = R"({"code":400,"message":"Not Authorized"})";
// The place text for kInPlace: of 中国|0|广东省|深圳市|电信 the 0 and the last field are dropped and the
// rest joined with hyphens.
inline constexpr const char* kPlace = "中国-广东省-深圳市";
inline constexpr const char* kInPlace = "10.1.2.3";

// The server's chat settings for these tests; api_url and api_key must not reach users.
inline types::ChatConfig ServerChatConfig() {
  types::ChatConfig c;
  c.ApiURL = "https://upstream.test/v1/chat/completions";
  c.Model = "gpt-4";
  // A float on purpose of the comparison: widened carelessly to double it would print as
  // 0.6000000238, and the login test looks for the text 0.6.
  c.Temperature = 0.6f;
  c.MaxTokens = 512;
  c.EnableContext = true;
  c.EnableHistory = false;
  c.ApiKey = "sk-server";
  return c;
}

// n characters of the random-text alphabet.
inline bool RandomText(std::string_view s, size_t n) {
  // The length is compared too, so an empty or cut text fails although it holds no foreign
  // character.
  return s.size() == n &&
         s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
}

// 2006-01-02T15:04:05.999+08:00 or ...Z: fraction and zone required.
inline bool Rfc3339WithFraction(std::string_view s) {
  const std::string_view shape = "dddd-dd-ddTdd:dd:dd.";
  // The shape is 20 characters long; two more are the least that can follow, one fraction digit
  // and Z. The check also keeps s[i] below in range.
  if (s.size() < shape.size() + 2) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // A 'd' in the shape stands for any digit, other characters for themselves. Only the form is
  // tested, not the range of month or hour.
  for (size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == 'd' ? !digit(s[i]) : s[i] != shape[i]) return false;
  // For 2006-01-02T15:04:05.999+08:00 this leaves 999+08:00; three fraction digits are then
  // counted and cut, and +08:00 has the six characters of a numeric zone.
  s.remove_prefix(shape.size());
  size_t fraction = 0;
  while (fraction < s.size() && digit(s[fraction])) ++fraction;
  if (fraction == 0) return false;
  s.remove_prefix(fraction);
  if (s == "Z") return true;
  return s.size() == 6 && (s[0] == '+' || s[0] == '-') && digit(s[1]) && digit(s[2]) &&
         s[3] == ':' && digit(s[4]) && digit(s[5]);
}

// Parses without throwing: a body that is not JSON gives a discarded value, which matches no
// expected object, though indexing it with a name still throws.
inline nlohmann::json Json(const testkit::HttpResponse& r) {
  return nlohmann::json::parse(r.body, nullptr, false);
}

// Member names of the answer's "data" object, in the order they were written.
inline std::vector<std::string> DataKeys(const testkit::HttpResponse& r) {
  // Parsed as ordered_json because the plain json type sorts its members by name and would hide
  // the written order.
  std::vector<std::string> keys;
  auto parsed = nlohmann::ordered_json::parse(r.body, nullptr, false);
  if (parsed.is_object() && parsed["data"].is_object())
    for (const auto& item : parsed["data"].items()) keys.push_back(item.key());
  return keys;
}

class UserApi : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip inside DbTest::SetUp returns only from that function, so it has to be asked for here
    // before the database handle is used.
    if (IsSkipped()) return;
    StartServer(db);
  }
  // Stops the server while the handlers still exist, since its routes were registered on them.
  void TearDown() override { server.reset(); }

  // The account endpoints over `handle`, which may reach the test database another way.
  void StartServer(std::shared_ptr<store::Mysql> handle,
                   types::AppConfig config = testkit::TestConfig()) {
    auto searcher = utils::RegionSearcher::FromBuffer(
        test_region::BuildDb({{"10.1.0.0", "10.1.255.255", "中国|0|广东省|深圳市|电信"}}));
    ASSERT_TRUE(searcher.has_value()) << searcher.error();
    auto shared = std::make_shared<const utils::RegionSearcher>(std::move(*searcher));
    server.emplace(
        false,
        [this, shared, handle](core::AppServer& app) {
          // Set before the user handler is constructed with it.
          app.ChatConfig = ServerChatConfig();
          admin = std::make_unique<handler::AdminHandler>(app.AppConfig, app.Chats,
                                                          *app.Shared->admin_login_attempts);
          handler::RegisterAdminRoutes(app.Engine, *admin);
          users = std::make_unique<handler::UserHandler>(app.AppConfig, app.Chats, *app.Shared,
                                                         app.ChatConfig, handle, shared);
          handler::RegisterUserRoutes(app.Engine, *users);
        },
        std::move(config));
  }

  core::AppServer& App() { return server->App(); }

  testkit::HttpResponse Post(const std::string& path, std::string body, testkit::CookieJar& jar,
                             testkit::HeaderList headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    // The cookies of the jar join the headers of this one call, and whatever the answer sets is
    // there for the next call with the same jar.
    auto r = testkit::Fetch(server->Port(),
                            {"POST", path, jar.With(std::move(headers)), std::move(body)});
    jar.Take(r);
    return r;
  }
  testkit::HttpResponse Get(const std::string& path, testkit::CookieJar& jar,
                            testkit::HeaderList headers = {}) {
    auto r = testkit::Get(server->Port(), path, jar.With(std::move(headers)));
    jar.Take(r);
    return r;
  }

  static std::string Body(const std::string& username, const std::string& password) {
    return nlohmann::json{{"username", username}, {"password", password}}.dump();
  }
  testkit::HttpResponse Register(const std::string& username, const std::string& password) {
    // A jar of its own, so nothing registration might set reaches the caller's later requests.
    testkit::CookieJar jar;
    return Post("/api/user/register", Body(username, password), jar);
  }
  testkit::HttpResponse Login(const std::string& username, const std::string& password,
                              testkit::CookieJar& jar, testkit::HeaderList headers = {}) {
    return Post("/api/user/login", Body(username, password), jar, std::move(headers));
  }
  // A registered, logged-in user; returns the session id.
  std::string SignUp(const std::string& username, testkit::CookieJar& jar,
                     testkit::HeaderList headers = {}) {
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. After
    // a failure the caller goes on with whatever header came back. The extra headers go with the
    // login only, not with the registration.
    EXPECT_EQ(Json(Register(username, "password1"))["code"], 0);
    auto r = Login(username, "password1", jar, std::move(headers));
    EXPECT_EQ(Json(r)["code"], 0) << r.body;
    return r.Header("Quillon-TOKEN");
  }
  void AdminSignIn(testkit::CookieJar& jar) {
    // A failure here returns from this helper alone; the calling test carries on.
    ASSERT_EQ(Post("/api/admin/login", R"({"username":"admin","password":"s3cret"})", jar).body,
              R"({"code":0})");
  }
  static testkit::HeaderList Token(const std::string& session_id,
                                   testkit::HeaderList headers = {}) {
    headers.emplace_back("Quillon-TOKEN", session_id);
    return headers;
  }
  static testkit::HeaderList From(const std::string& ip) { return {{"X-Forwarded-For", ip}}; }

  std::unique_ptr<handler::AdminHandler> admin;
  std::unique_ptr<handler::UserHandler> users;
  // Declared after the handlers, so it is destroyed before them even where TearDown did not reset
  // it.
  std::optional<testkit::TestServer> server;
};

}  // namespace usertest
