// The administrator's actions on pool keys and accounts: who may use them, what they change,
// and what they refuse.
#include <gtest/gtest.h>

#include "handler/admin_ops_handler.hpp"
#include "handler/api_server.hpp"
#include "store/model/pool_key.hpp"
#include "store/model/records.hpp"
#include "support/test_db.hpp"

namespace {

using testkit::Data;

// Drives the admin key and account endpoints over HTTP against a test database and checks both the
// JSON answers and the stored rows. SetUp builds a server with the admin routes, creates one
// account and fills two cookie jars, one signed in as that account and one as the administrator. A
// test chooses who is asking by the jar it passes, and reads the outcome back through Stored() or
// direct SQL, so a change is confirmed in the table and not just in the answer.
constexpr const char* kBad = R"({"code":1,"message":"非法参数或参数解析失败"})";

class AdminOpsTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip raised in the base SetUp returns from that function alone, so without this check the
    // code below would go on to use the database.
    if (IsSkipped()) return;
    // The handler is built inside the callback because it needs the configuration and chats of the
    // server being set up; the fixture keeps ownership.
    api = std::make_unique<testkit::ApiServer>([this](core::AppServer& app) {
      handler = std::make_unique<handler::AdminOpsHandler>(app.AppConfig, app.Chats, db);
      handler::RegisterAdminOpsRoutes(app.Engine, *handler);
    });
    // Later tests count from these values: 5 calls, enabled, and a key of the user's own that must
    // not show in an admin answer.
    model::User u;
    u.Username = "user";
    u.Calls = 5;
    u.Status = true;
    u.ChatConfig = R"({"api_key":"sk-own-secret","model":"gpt-4"})";
    ASSERT_TRUE(Sync(db->Create(u)));
    user_id = u.Id;
    ASSERT_EQ(api->UserLogin(user, user_id).body, R"({"code":0})");
    ASSERT_EQ(api->AdminLogin(admin).body, R"({"code":0})");
  }

  // Inserts straight through db, not through an endpoint. It uses EXPECT because gtest's ASSERT
  // macros need a void function, so a failed insert still returns whatever id k holds.
  uint64_t AddKey(const std::string& value, uint64_t owner = 0) {
    model::PoolKey k;
    k.Value = value;
    k.UserId = owner;
    EXPECT_TRUE(Sync(db->Create(k)));
    return k.Id;
  }
  // Reads the row anew on each call, so a check placed after a request sees what that request
  // stored.
  model::User Stored() { return Sync(db->FirstById<model::User>(user_id)).value(); }
  std::string Id() { return std::to_string(user_id); }

  // Declared before api on purpose: members are destroyed in reverse order, so the server goes
  // first and its routes do not outlive the handler they refer to.
  std::unique_ptr<handler::AdminOpsHandler> handler;
  std::unique_ptr<testkit::ApiServer> api;
  testkit::CookieJar user, admin;
  uint64_t user_id = 0;
};

TEST_F(AdminOpsTest, EveryRouteNeedsTheAdministrator) {
  testkit::CookieJar nobody;
  const char* posts[] = {"/api/admin/apikey/remove", "/api/admin/apikey/enable",
                         "/api/admin/user/status", "/api/admin/user/calls",
                         "/api/admin/user/expiry"};
  // A jar without a cookie and one signed in as an ordinary account must get the same refusal;
  // being signed in is not enough.
  for (auto* jar : {&nobody, &user}) {
    EXPECT_EQ(api->Get("/api/admin/apikey/list", *jar).body, testkit::kNotAuth);
    // One body serves all the paths. It has no expired_time, so on the expiry path kNotAuth also
    // shows that the sign-in is checked before the parameters.
    for (const char* p : posts)
      EXPECT_EQ(api->Post(p, R"({"id":1,"status":false,"enabled":false,"add":5})", *jar).body,
                testkit::kNotAuth)
          << p;
  }
  EXPECT_TRUE(Stored().Status);
  EXPECT_EQ(Stored().Calls, 5);
}

TEST_F(AdminOpsTest, KeysAreListedByIdMaskedWithTheirMarks) {
  auto a = AddKey("sk-aaaaaaaaaaaaaaaa1111");
  AddKey("sk-bbbbbbbbbbbbbbbb2222", user_id);
  auto c = AddKey("sk-cccccccccccccccc3333");
  // The marks are written by SQL, with two different numbers so that swapped columns would be
  // noticed.
  testdb::Exec("UPDATE quillon_api_keys SET uses = 7, last_used_at = 99 WHERE id = " +
               std::to_string(a));
  // Three keys at two a page make two pages: the first holds a and the user's key, the second c
  // alone.
  auto page = Data(api->Get("/api/admin/apikey/list?page=1&page_size=2", admin));
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["total_page"], 2);
  ASSERT_EQ(page["items"].size(), 2u);
  auto first = page["items"][0];
  EXPECT_EQ(first["id"], a);
  EXPECT_EQ(first["value"], "sk-...1111");
  EXPECT_EQ(first["uses"], 7);
  EXPECT_EQ(first["last_used_at"], 99);
  EXPECT_EQ(first["enabled"], true);
  EXPECT_GT(first["created_at"].get<int64_t>(), 0);
  EXPECT_EQ(page["items"][1]["user_id"], user_id);
  auto second = Data(api->Get("/api/admin/apikey/list?page=2&page_size=2", admin));
  ASSERT_EQ(second["items"].size(), 1u);
  EXPECT_EQ(second["items"][0]["id"], c);
  // Searches the raw body, so the middle of a key would be found in whichever field it turned up.
  EXPECT_EQ(api->Get("/api/admin/apikey/list", admin).body.find("cccccccccccc"), std::string::npos);
}

TEST_F(AdminOpsTest, AKeyIsDisabledEnabledAndRemoved) {
  auto k = AddKey("sk-dddddddddddddddd4444");
  const std::string id = std::to_string(k);
  auto off =
      Data(api->Post("/api/admin/apikey/enable", R"({"id":)" + id + R"(,"enabled":false})", admin));
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(testdb::Rows("SELECT enabled FROM quillon_api_keys WHERE id = " + id)[0][0], "0");
  // Twice the same is no failure.
  EXPECT_EQ(Data(api->Post("/api/admin/apikey/enable", R"({"id":)" + id + R"(,"enabled":false})",
                           admin))["enabled"],
            false);
  EXPECT_EQ(Data(api->Post("/api/admin/apikey/enable", R"({"id":)" + id + R"(,"enabled":true})",
                           admin))["enabled"],
            true);
  // These run while the key still exists, so the bodies carrying its id are refused for the
  // missing or mistyped enabled and not for an unknown key.
  struct Case {
    const char* path;
    std::string body;
    std::string answer;
  } refused[] = {
      {"/api/admin/apikey/enable", R"({"id":)" + id + "}", kBad},
      {"/api/admin/apikey/enable", R"({"id":)" + id + R"(,"enabled":"no"})", kBad},
      {"/api/admin/apikey/enable", R"({"id":9999,"enabled":false})",
       R"({"code":1,"message":"No such key"})"},
      {"/api/admin/apikey/remove", R"({})", kBad},
      {"/api/admin/apikey/remove", R"({"id":-1})", kBad},
      {"/api/admin/apikey/remove", R"({"id":9999})", R"({"code":1,"message":"No such key"})"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(api->Post(c.path, c.body, admin).body, c.answer) << c.body;
  EXPECT_EQ(api->Post("/api/admin/apikey/remove", R"({"id":)" + id + "}", admin).body,
            R"({"code":0})");
  EXPECT_TRUE(testdb::Rows("SELECT id FROM quillon_api_keys").empty());
  // Unlike disabling twice, removing twice is refused, since the row is gone.
  EXPECT_EQ(api->Post("/api/admin/apikey/remove", R"({"id":)" + id + "}", admin).body,
            R"({"code":1,"message":"No such key"})");
}

TEST_F(AdminOpsTest, AnAccountIsDisabledEnabledGivenCallsAndAnExpiry) {
  auto off =
      Data(api->Post("/api/admin/user/status", R"({"id":)" + Id() + R"(,"status":false})", admin));
  EXPECT_EQ(off["status"], false);
  EXPECT_EQ(off["chat_config"]["api_key"], "");  // the user's own key stays theirs
  EXPECT_EQ(off["chat_config"]["model"], "gpt-4");
  EXPECT_FALSE(Stored().Status);
  EXPECT_EQ(Data(api->Post("/api/admin/user/status", R"({"id":)" + Id() + R"(,"status":true})",
                           admin))["status"],
            true);

  // The steps build on each other from the initial 5: 5 + 10 = 15, 15 - 3 = 12, 12 - 100 stops at
  // 0 and does not go negative, and 0 + 1,000,000,000 shows that the largest add is accepted. One
  // more than that is among the refused bodies below.
  struct Step {
    int64_t add;
    int64_t calls;
  } steps[] = {{10, 15}, {-3, 12}, {-100, 0}, {1'000'000'000, 1'000'000'000}};
  for (const auto& s : steps) {
    auto u =
        Data(api->Post("/api/admin/user/calls",
                       R"({"id":)" + Id() + R"(,"add":)" + std::to_string(s.add) + "}", admin));
    EXPECT_EQ(u["calls"], s.calls) << s.add;
  }
  EXPECT_EQ(Stored().Calls, 1'000'000'000);

  EXPECT_EQ(
      Data(api->Post("/api/admin/user/expiry",
                     R"({"id":)" + Id() + R"(,"expired_time":1900000000})", admin))["expired_time"],
      1900000000);
  EXPECT_EQ(Stored().ExpiredTime, 1900000000);
  // Zero is a valid expiry, while -1 is refused below.
  EXPECT_EQ(Data(api->Post("/api/admin/user/expiry", R"({"id":)" + Id() + R"(,"expired_time":0})",
                           admin))["expired_time"],
            0);

  struct Case {
    const char* path;
    std::string body;
    std::string answer;
  } refused[] = {
      {"/api/admin/user/status", R"({"id":)" + Id() + "}", kBad},
      {"/api/admin/user/status", R"({"status":false})", kBad},
      {"/api/admin/user/status", R"({"id":9999,"status":false})",
       R"({"code":1,"message":"No such user"})"},
      {"/api/admin/user/calls", R"({"id":)" + Id() + R"(,"add":0})", kBad},
      {"/api/admin/user/calls", R"({"id":)" + Id() + R"(,"add":1000000001})", kBad},
      {"/api/admin/user/calls", R"({"id":)" + Id() + R"(,"add":1.5})", kBad},
      {"/api/admin/user/expiry", R"({"id":)" + Id() + R"(,"expired_time":-1})", kBad},
      {"/api/admin/user/expiry", R"({"id":)" + Id() + "}", kBad},
      {"/api/admin/user/expiry", "[]", kBad},
  };
  for (const auto& c : refused)
    EXPECT_EQ(api->Post(c.path, c.body, admin).body, c.answer) << c.body;
  // The account was last set to enabled with expiry 0, so a refused body that still wrote its
  // false or -1 would show here.
  EXPECT_TRUE(Stored().Status);
  EXPECT_EQ(Stored().ExpiredTime, 0);
}

TEST_F(AdminOpsTest, ChangesFromAnotherSiteAreRefused) {
  // A copy of the administrator's jar: the session is valid, so the refusal can come only from the
  // request's headers.
  testkit::CookieJar from_elsewhere = admin;
  // Calls Fetch directly because ApiServer::Post sends no header besides Content-Type and the
  // cookies.
  auto answer =
      testkit::Fetch(api->Port(), {"POST", "/api/admin/user/status",
                                   from_elsewhere.With({{"Content-Type", "application/json"},
                                                        {"Sec-Fetch-Site", "cross-site"}}),
                                   R"({"id":)" + Id() + R"(,"status":false})"});
  EXPECT_EQ(answer.body, R"({"code":1,"message":"跨站请求已被拒绝"})");
  EXPECT_TRUE(Stored().Status);
}

}  // namespace
