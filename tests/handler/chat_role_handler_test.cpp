// The role list with its "user_id" rules, and the unrouted Add.
#include "handler/chat_role_handler.hpp"

#include <gtest/gtest.h>

#include "handler/api_server.hpp"
#include "service/chat_role_service.hpp"
#include "store/model/records.hpp"
#include "support/test_db.hpp"

namespace {

using testkit::Data;

// Runs the role handler on an API server with a logged-in user named "viewer", whose grants are
// the empty text. Requests made with the member jar come from that user; a test that needs a
// second one logs it in with its own jar.
class ChatRoleHandlerTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped()) return;
    service = service::NewChatRoleService(db);
    api = std::make_unique<testkit::ApiServer>([this](core::AppServer& app) {
      // The handler must exist before its routes are registered, and it keeps working on the
      // service, so both are members that live as long as the server.
      handler = std::make_unique<handler::ChatRoleHandler>(app.AppConfig, app.Chats, *service);
      handler::RegisterChatRoleRoutes(app.Engine, *handler);
      // Add is mounted under a test path so that it can be called over HTTP like the other
      // handlers.
      app.Engine.Group("/test/").POST("role/add",
                                      [this](http::Context& c) { return handler->Add(c); });
    });
    user_id = AddUser("viewer", "");
    ASSERT_EQ(api->UserLogin(jar, user_id).body, R"({"code":0})");
  }

  uint64_t AddUser(std::string name, std::string grants) {
    model::User u;
    u.Username = std::move(name);
    u.ChatRoles = std::move(grants);
    EXPECT_TRUE(Sync(db->Create(u)));
    return u.Id;
  }
  void AddRole(std::string key, std::string context, bool enable) {
    model::ChatRole r;
    r.Key = key;
    r.Name = key + " name";
    r.Icon = "images/avatar/" + key + ".png";
    r.HelloMsg = "hi";
    r.Context = std::move(context);
    r.Enable = enable;
    // Roles are numbered in the order they are added, 1 for the first and 2 for the second, so
    // lists come back in creation order.
    r.Sort = static_cast<int64_t>(Sync(db->Count<model::ChatRole>()).value() + 1);
    ASSERT_TRUE(Sync(db->Create(r)));
  }
  std::vector<std::string> ListedKeys(const std::string& query) {
    std::vector<std::string> keys;
    for (const auto& r : Data(api->Get("/api/chat/role/list" + query, jar)))
      keys.push_back(r.at("key"));
    return keys;
  }

  // Destruction runs in reverse, so the server stops before the handler and the service it calls
  // are gone. Keep this order.
  std::unique_ptr<service::ChatRoleService> service;
  std::unique_ptr<handler::ChatRoleHandler> handler;
  std::unique_ptr<testkit::ApiServer> api;
  testkit::CookieJar jar;
  uint64_t user_id = 0;
};

TEST_F(ChatRoleHandlerTest, ListFollowsTheUsersGrants) {
  AddRole("gpt", "null", true);
  AddRole("teacher", R"([{"role":"user","content":"teach"},{"role":"assistant","content":"ok"}])",
          true);
  // This role is disabled but still expected in the full list: the enable flag does not filter
  // here.
  AddRole("seller", "[]", false);
  const std::vector<std::string> all = {"gpt", "teacher", "seller"};
  const std::vector<std::string> none;
  // Only the presence of a key counts, not its number, so "gpt":0 still grants gpt. "missing"
  // names no role and is ignored, and the result follows the roles' order rather than that of the
  // grants.
  auto two = std::to_string(AddUser("two", R"({"teacher":1,"gpt":0,"missing":1})"));
  auto empty = std::to_string(AddUser("empty", "{}"));
  auto null = std::to_string(AddUser("null", "null"));
  auto broken = std::to_string(AddUser("broken", R"({"gpt":"yes"})"));

  struct Case {
    std::string query;
    std::vector<std::string> keys;
  };
  // A user_id that is missing, malformed, zero or negative means no filter at all, so the whole
  // list comes back. A valid id of an existing user narrows the list to that user's grants, which
  // may be none.
  for (const auto& c :
       {Case{"", all}, Case{"?user_id=abc", all}, Case{"?user_id=0", all}, Case{"?user_id=-3", all},
        Case{"?user_id=%202", all}, Case{"?user_id=" + two, {"gpt", "teacher"}},
        Case{"?user_id=" + empty, none}, Case{"?user_id=" + null, none},
        // A stored text that does not decode, or the empty text, grants nothing, as null
        // does; a user that does not exist has no grants to follow.
        Case{"?user_id=" + broken, none}, Case{"?user_id=" + std::to_string(user_id), none},
        Case{"?user_id=987654", all}}) {
    EXPECT_EQ(ListedKeys(c.query), c.keys) << c.query;
  }
}

TEST_F(ChatRoleHandlerTest, ListedRecordsAreViews) {
  AddRole("gpt", "null", true);
  AddRole("teacher", R"([{"role":"user","content":"teach"},{"role":"assistant","content":"ok"}])",
          false);
  // The context is stored as text but must appear as JSON, either null or a nested array, not as a
  // quoted string. The expected ids 1 and 2 rely on an empty table with a fresh counter.
  EXPECT_EQ(
      api->Get("/api/chat/role/list", jar).body,
      R"({"code":0,"data":[)"
      R"({"id":1,"created_at":0,"updated_at":0,"key":"gpt","name":"gpt name","context":null,)"
      R"("hello_msg":"hi","icon":"images/avatar/gpt.png","enable":true,"sort":1,"user_id":0},)"
      R"({"id":2,"created_at":0,"updated_at":0,"key":"teacher","name":"teacher name",)"
      R"("context":[{"role":"user","content":"teach"},{"role":"assistant","content":"ok"}],)"
      R"("hello_msg":"hi","icon":"images/avatar/teacher.png","enable":false,"sort":2,)"
      R"("user_id":0}]})");
}

TEST_F(ChatRoleHandlerTest, ListWithoutRolesAndWithoutTable) {
  EXPECT_EQ(api->Get("/api/chat/role/list", jar).body, R"({"code":0,"data":[]})");

  testdb::Exec("DROP TABLE quillon_chat_roles");
  // Reloads the schema when the test is left, even through an exception from the JSON parsing, so
  // later tests find the table again.
  struct Restore {
    ~Restore() { testdb::LoadSchema(); }
  } restore;
  auto body = nlohmann::json::parse(api->Get("/api/chat/role/list", jar).body);
  EXPECT_EQ(body["code"], 1);
  std::string message = body["message"];
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the message carries the database's own error.
  EXPECT_EQ(message.rfind("No roles found,", 0), 0u) << message;
  EXPECT_NE(message.find("doesn't exist"), std::string::npos) << message;
}

TEST_F(ChatRoleHandlerTest, AddStoresTheViewAndEchoesItAsSent) {
  // Apart from the text that is not JSON, each body leaves out one of key, name and icon, or gives
  // sort the wrong type.
  for (const char* bad :
       {"not json", R"({"name":"n","icon":"i"})", R"({"key":"k","icon":"i"})",
        R"({"key":"k","name":"n"})", R"({"key":"k","name":"n","icon":"i","sort":"x"})"}) {
    EXPECT_EQ(api->Post("/test/role/add", bad, jar).body, testkit::kBadParams) << bad;
  }

  // The id of 40 is echoed in the answer but not used for the row, which gets id 1 from the
  // database.
  const std::string sent =
      R"({"id":40,"created_at":0,"updated_at":0,"key":"poet","name":"诗人","context":)"
      R"([{"role":"user","content":"写诗"},{"role":"assistant","content":"好"}],)"
      R"("hello_msg":"","icon":"images/avatar/poet.png","enable":true,"sort":9})";
  // Cuts the closing brace off the sent text and appends user_id, the one field the answer adds,
  // then closes both objects.
  EXPECT_EQ(api->Post("/test/role/add", sent, jar).body,
            R"({"code":0,"data":)" + sent.substr(0, sent.size() - 1) + R"(,"user_id":0}})");
  auto stored = Sync(db->First<model::ChatRole>("marker", {std::string("poet")})).value();
  EXPECT_EQ(stored.Id, 1u);
  EXPECT_EQ(stored.Context,
            R"([{"role":"user","content":"写诗"},{"role":"assistant","content":"好"}])");
  EXPECT_EQ(stored.Sort, 9);

  // Sending the same role twice fails on its key, and the database's reason is passed on after the
  // prefix.
  auto again = nlohmann::json::parse(api->Post("/test/role/add", sent, jar).body);
  EXPECT_EQ(again["code"], 1);
  EXPECT_EQ(std::string(again["message"]).rfind("Save failed: Duplicate entry", 0), 0u)
      << again["message"];
}

}  // namespace

namespace {

// Own roles: made, changed and removed by their owner only, listed for the owner only.
TEST_F(ChatRoleHandlerTest, OwnRolesAreTheOwnersAlone) {
  // Added first, so this shared role has id 1, which the checks below use as a role that belongs
  // to no user.
  AddRole("gpt", "null", true);
  const uint64_t other = AddUser("other", R"({"gpt":1})");
  testkit::CookieJar other_jar;
  ASSERT_EQ(api->UserLogin(other_jar, other).body, R"({"code":0})");
  // The viewer starts with empty grants and would not see gpt. With the grant in place, the lists
  // below show shared and own roles together.
  testdb::Exec("UPDATE quillon_users SET chat_roles_json = '{\"gpt\":1}' WHERE id = " +
               std::to_string(user_id));

  auto saved = nlohmann::json::parse(
      api->Post("/api/chat/role/own/save",
                R"({"id":0,"name":"我的翻译","prompt":"Translate into French.","icon":"t.png"})",
                jar)
          .body);
  // Stops here on failure, because everything below depends on the id and key in the answer.
  ASSERT_EQ(saved["code"], 0) << saved;
  const auto& role = saved["data"];
  const uint64_t id = role["id"];
  EXPECT_EQ(role["user_id"], user_id);
  EXPECT_EQ(role["enable"], true);
  // The prompt is not stored as plain text: it becomes a context with a single system message.
  EXPECT_EQ(role["context"],
            nlohmann::json::parse(R"([{"role":"system","content":"Translate into French."}])"));
  const std::string key = role["key"];
  // The request carried no key, so this one is made by the server, with a prefix that marks own
  // roles.
  EXPECT_EQ(key.rfind("own-", 0), 0u) << key;

  const std::string mine = "?user_id=" + std::to_string(user_id);
  // The own role is listed although the grants name only gpt, so it does not depend on them.
  EXPECT_EQ(ListedKeys(mine), (std::vector<std::string>{"gpt", key}));
  // Nobody else sees it: not under the owner's id, not under their own, not without one.
  for (const std::string& query : {mine, "?user_id=" + std::to_string(other), std::string()}) {
    std::vector<std::string> keys;
    for (const auto& r : Data(api->Get("/api/chat/role/list" + query, other_jar)))
      keys.push_back(r.at("key"));
    EXPECT_EQ(keys, std::vector<std::string>{"gpt"}) << query;
  }

  // Another user can neither change nor remove it; unknown ids are bad parameters too.
  const std::string change =
      R"({"id":)" + std::to_string(id) + R"(,"name":"Renamed","prompt":"p2","icon":"u.png"})";
  // The same body is accepted from the owner further down, so the refusal here can only be about
  // who sends it.
  EXPECT_EQ(api->Post("/api/chat/role/own/save", change, other_jar).body, testkit::kBadParams);
  EXPECT_EQ(
      api->Post("/api/chat/role/own/remove", R"({"id":)" + std::to_string(id) + "}", other_jar)
          .body,
      testkit::kBadParams);
  EXPECT_EQ(
      api->Post("/api/chat/role/own/save", R"({"id":1,"name":"x","prompt":"","icon":""})", jar)
          .body,
      testkit::kBadParams)
      << "a shared role is no one's own";
  // An empty name and a quoted id are refused just like a body that is empty or not an object.
  for (const char* bad :
       {"", "[]", R"({"id":0,"name":"","prompt":"p","icon":""})", R"({"id":"1","name":"n"})"})
    EXPECT_EQ(api->Post("/api/chat/role/own/save", bad, jar).body, testkit::kBadParams) << bad;

  auto changed = nlohmann::json::parse(api->Post("/api/chat/role/own/save", change, jar).body);
  EXPECT_EQ(changed["data"]["name"], "Renamed");
  EXPECT_EQ(changed["data"]["key"], key) << "the key stays";
  // Read from the database, because the answer alone would not prove that the new prompt was
  // stored.
  EXPECT_EQ(Sync(db->FirstById<model::ChatRole>(id)).value().Context,
            R"([{"role":"system","content":"p2"}])");

  EXPECT_EQ(
      api->Post("/api/chat/role/own/remove", R"({"id":)" + std::to_string(id) + "}", jar).body,
      R"({"code":0,"data":"Success"})");
  EXPECT_EQ(ListedKeys(mine), std::vector<std::string>{"gpt"});
  EXPECT_EQ(api->Post("/api/chat/role/own/remove", R"({"id":1})", jar).body, testkit::kBadParams);
  // Only the shared role is left: the own one is really deleted, and the attempt to remove id 1
  // had no effect.
  EXPECT_EQ(Sync(db->Count<model::ChatRole>()).value(), 1);
}

}  // namespace
