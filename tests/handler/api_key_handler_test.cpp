// The API key pool: who may add and list, paging, masking.
#include "handler/api_key_handler.hpp"

#include <gtest/gtest.h>

#include "handler/api_server.hpp"
#include "store/model/records.hpp"
#include "support/test_db.hpp"

namespace {

using testkit::Data;

// Puts the key routes behind the shared sign-in server and signs in two jars, one as an ordinary
// user and one as the administrator, so that each test can send the same request as either.
class ApiKeyHandlerTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip in the base SetUp does not return from this function. Without this check the code
    // below would go on to use the database.
    if (IsSkipped()) return;
    api = std::make_unique<testkit::ApiServer>([this](core::AppServer& app) {
      handler = std::make_unique<handler::ApiKeyHandler>(app.AppConfig, app.Chats, db);
      handler::RegisterApiKeyRoutes(app.Engine, *handler);
    });
    model::User u;
    u.Username = "user";
    ASSERT_TRUE(Sync(db->Create(u)));
    user_id = u.Id;
    // Asserted, since with an empty jar the later refusals would look right for the wrong reason.
    ASSERT_EQ(api->UserLogin(user, user_id).body, R"({"code":0})");
    ASSERT_EQ(api->AdminLogin(admin).body, R"({"code":0})");
  }

  testkit::HttpResponse Add(const std::string& key, testkit::CookieJar& jar) {
    return api->Post("/api/apikey/add", nlohmann::json{{"key", key}}.dump(), jar);
  }
  // Reads the rows past the handler, in the order they were added, so the tests see the full
  // values that the answers mask.
  std::vector<model::ApiKey> Stored() {
    return Sync(db->Find<model::ApiKey>("", {}, "id ASC")).value();
  }

  // Declared before the server so that it outlives the routes that refer to it.
  std::unique_ptr<handler::ApiKeyHandler> handler;
  std::unique_ptr<testkit::ApiServer> api;
  testkit::CookieJar user, admin;
  uint64_t user_id = 0;
};

TEST_F(ApiKeyHandlerTest, TheAdministratorFillsThePoolAUserOwnsTheirKey) {
  const std::string key = "sk-abcdefghijklmnopqrstuvwxyz";
  auto pooled = Data(Add(key, admin));
  EXPECT_EQ(pooled["Id"], 1);
  // An owner id of 0 marks a key of the shared pool, which is what the administrator's keys
  // become.
  EXPECT_EQ(pooled["UserId"], 0);
  // The answer shows the first three and last four characters of this key; the full text is
  // checked in the rows further down.
  EXPECT_EQ(pooled["Value"], "sk-...wxyz");
  EXPECT_EQ(pooled["LastUsedAt"], 0);
  EXPECT_TRUE(pooled["CreatedAt"].is_string() && pooled["UpdatedAt"].is_string()) << pooled;
  // The ordinary json type sorts its members by name, which would hide their order in the answer.
  // The ordered type keeps them as they were sent.
  auto ordered = nlohmann::ordered_json::parse(Add(key, admin).body)["data"];
  std::vector<std::string> names;
  for (const auto& [name, value] : ordered.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Id", "CreatedAt", "UpdatedAt", "UserId", "Value",
                                             "LastUsedAt"}));

  EXPECT_EQ(Data(Add("mine", user))["UserId"], user_id);
  // Member name in any letter case; the text is kept exactly as sent.
  EXPECT_EQ(Data(api->Post("/api/apikey/add", R"({"KEY":" both "})", user))["Value"], "... ");
  // This jar holds both sign-ins. The administrator's takes precedence, so the key goes to the
  // pool with owner 0 and not to the user.
  testkit::CookieJar both = admin;
  api->UserLogin(both, user_id);
  EXPECT_EQ(Data(Add("both", both))["UserId"], 0);

  auto rows = Stored();
  // Five accepted adds: the long key twice, "mine", " both " with its spaces, and "both".
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].Value, key);
  EXPECT_EQ(rows[1].Value, key);  // the same key twice is two rows
  EXPECT_EQ(rows[2].UserId, user_id);
  EXPECT_EQ(rows[3].Value, " both ");
  EXPECT_EQ(rows[4].UserId, 0u);
}

TEST_F(ApiKeyHandlerTest, RefusedAdds) {
  testkit::CookieJar nobody;
  EXPECT_EQ(Add("k", nobody).body, testkit::kNotAuth);
  testkit::CookieJar gone;
  // The test's login route sets the cookie without looking the user up, so the refusal below has
  // to come from the handler's own check that the account exists.
  api->UserLogin(gone, 4242);  // a cookie naming no user
  EXPECT_EQ(Add("k", gone).body, testkit::kNotAuth);
  for (auto* jar : {&admin, &user}) {
    EXPECT_EQ(api->Post("/api/apikey/add", "not json", *jar).body, testkit::kBadParams);
    EXPECT_EQ(api->Post("/api/apikey/add", R"({"key":5})", *jar).body, testkit::kBadParams);
  }
  // None of the refused requests may leave a row behind.
  EXPECT_TRUE(Stored().empty());
}

TEST_F(ApiKeyHandlerTest, ListIsForTheAdministrator) {
  Add("sk-abcdefghijklmnop", user);
  EXPECT_EQ(api->Get("/api/apikey/list", user).body, testkit::kNotAuth);
  testkit::CookieJar nobody;
  EXPECT_EQ(api->Get("/api/apikey/list", nobody).body, testkit::kNotAuth);

  auto page = Data(api->Get("/api/apikey/list", admin));
  ASSERT_EQ(page["items"].size(), 1u);
  auto row = Stored().at(0);
  // The list gives times as whole Unix seconds, while the answer to an add gives them as strings.
  // The expected value is therefore worked out from the stored row.
  auto seconds = model::UnixSeconds(row.CreatedAt);
  // Both sides pass through the sorting json type, so this compares names and values but not
  // member order. The names here are in lower case with underscores, unlike those of an add.
  EXPECT_EQ(
      page["items"][0].dump(),
      nlohmann::json::parse(R"({"id":1,"created_at":)" + std::to_string(seconds) +
                            R"(,"updated_at":)" + std::to_string(seconds) + R"(,"user_id":)" +
                            std::to_string(user_id) + R"(,"value":"sk-...mnop","last_used_at":0})")
          .dump());
  // Searches the whole raw answer, so the unmasked key may not turn up in any other member either.
  EXPECT_EQ(api->Get("/api/apikey/list", admin).body.find("abcdefghijklmnop"), std::string::npos);
}

TEST_F(ApiKeyHandlerTest, PagesOverTwentyFiveKeys) {
  for (int i = 0; i < 25; ++i) {
    model::ApiKey k;
    k.Value = "sk-keynumber" + std::to_string(1000 + i);
    // Owners alternate between the pool and the user; the total of 25 shows that the list covers
    // both.
    k.UserId = i % 2 ? user_id : 0;
    ASSERT_TRUE(Sync(db->Create(k)));
  }
  struct Case {
    std::string query;
    size_t items;
    int64_t page, page_size, total_page;
    uint64_t first_id;
  };
  // Zero, negative, empty or unreadable numbers fall back to page 1 and size 20. Page counts round
  // up: 25 keys make 3 pages of 10 and 4 pages of 7. A page past the end is empty but keeps its
  // number. The last case uses the largest 64-bit values, where a plain (page - 1) * page_size
  // would overflow; it must give an empty page and a page count of 1.
  for (const auto& c :
       {Case{"", 20, 1, 20, 2, 1}, Case{"?page=2", 5, 2, 20, 2, 21},
        Case{"?page=3", 0, 3, 20, 2, 0}, Case{"?page=2&page_size=10", 10, 2, 10, 3, 11},
        Case{"?page=0&page_size=0", 20, 1, 20, 2, 1},
        Case{"?page=-2&page_size=-5", 20, 1, 20, 2, 1},
        Case{"?page=abc&page_size=", 20, 1, 20, 2, 1}, Case{"?page_size=7", 7, 1, 7, 4, 1},
        Case{"?page=9223372036854775807&page_size=9223372036854775807", 0, 9223372036854775807,
             9223372036854775807, 1, 0}}) {
    SCOPED_TRACE(c.query);
    auto page = Data(api->Get("/api/apikey/list" + c.query, admin));
    EXPECT_EQ(page["items"].size(), c.items);
    EXPECT_EQ(page["page"], c.page);
    EXPECT_EQ(page["page_size"], c.page_size);
    EXPECT_EQ(page["total"], 25);
    EXPECT_EQ(page["total_page"], c.total_page);
    // An empty page has no first row, so first_id is 0 in those cases and is not looked at.
    if (c.items > 0) {
      EXPECT_EQ(page["items"][0]["id"], c.first_id);
      // Ids start at 1 and key numbers at 1000, so id 21 holds "sk-keynumber1020", and its last
      // four characters are 999 + 21.
      EXPECT_EQ(page["items"][0]["value"], "sk-..." + std::to_string(999 + c.first_id));
    }
  }
}

}  // namespace
