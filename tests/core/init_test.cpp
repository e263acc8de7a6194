// Seeding the default chat roles into the role table at start-up.
#include "core/init.hpp"

#include <gtest/gtest.h>

#include "core/default_roles.hpp"
#include "service/chat_role_service.hpp"
#include "support/test_db.hpp"
#include "utils/json.hpp"

namespace {

// Runs the seeding against the test database that DbTest provides.
class InitChatRolesTest : public DbTest {
 protected:
  // Builds a new service for each call, so calling Init twice resembles two program starts on the
  // same table.
  std::expected<void, std::string> Init() {
    auto service = service::NewChatRoleService(db);
    return Sync(core::InitChatRoles(*service));
  }
  std::vector<model::ChatRole> Roles() {
    // Ordering by id gives the order of insertion, which allows row i to be compared with default
    // i.
    return Sync(db->Find<model::ChatRole>("", {}, "id ASC")).value();
  }
};

// Expects the 17 defaults in their given order, with Sort counting from 1, and no further rows
// from a second run.
TEST_F(InitChatRolesTest, AnEmptyTableGetsTheDefaultsOnce) {
  ASSERT_TRUE(Init());
  auto roles = Roles();
  auto defaults = getDefaultChatRole();
  ASSERT_EQ(roles.size(), 17u);
  for (size_t i = 0; i < roles.size(); ++i) {
    const auto& r = roles[i];
    SCOPED_TRACE(r.Key);
    EXPECT_EQ(r.Key, defaults[i].Key);
    EXPECT_EQ(r.Name, defaults[i].Name);
    EXPECT_EQ(r.Sort, static_cast<int64_t>(i + 1));
    // "seller" is the one default that is stored disabled.
    EXPECT_EQ(r.Enable, r.Key != "seller");
    EXPECT_FALSE(r.HelloMsg.empty());
    EXPECT_NE(r.CreatedAt, model::Time{});
    if (r.Key == "gpt") {
      // This role has no opening messages and is stored as the JSON text "null". The check for a
      // pair of messages below would fail on it, so the loop moves on.
      EXPECT_EQ(r.Context, "null");
      continue;
    }
    std::vector<types::Message> context;
    ASSERT_TRUE(JsonDecode(r.Context, context)) << r.Context;
    ASSERT_EQ(context.size(), 2u);
    EXPECT_EQ(context[0].Role, "user");
    EXPECT_EQ(context[1].Role, "assistant");
    EXPECT_FALSE(context[0].Content.empty() || context[1].Content.empty());
  }

  ASSERT_TRUE(Init());  // the next start
  EXPECT_EQ(Roles().size(), 17u);
}

// The row is disabled and has a key of its own, yet it still counts: seeding depends on the table
// being empty, not on which roles are missing.
TEST_F(InitChatRolesTest, AnyRowPreventsSeeding) {
  model::ChatRole other;
  other.Key = "other";
  other.Enable = false;
  ASSERT_TRUE(Sync(db->Create(other)));
  ASSERT_TRUE(Init());
  auto roles = Roles();
  ASSERT_EQ(roles.size(), 1u);
  EXPECT_EQ(roles[0].Key, "other");
}

// Seeding is all or nothing. The four roles ahead of the refused one must not remain, because any
// row left behind would keep the next start from seeding. Init still reports success, so a start
// is not stopped by this.
TEST_F(InitChatRolesTest, ARefusedInsertLeavesTheTableEmptyAndIsNoError) {
  // The fifth default role is refused by the table itself.
  testdb::Exec(
      "CREATE TRIGGER refuse_fifth BEFORE INSERT ON quillon_chat_roles FOR EACH ROW "
      "IF NEW.marker = 'psychiatrist' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; "
      "END IF");
  // A failed assertion returns from the test early, and this destructor then still removes the
  // trigger, which would disturb later tests. IF EXISTS covers the normal course, where the test
  // has already dropped it.
  struct DropTrigger {
    ~DropTrigger() { testdb::Exec("DROP TRIGGER IF EXISTS refuse_fifth"); }
  } drop;
  EXPECT_TRUE(Init());
  EXPECT_TRUE(Roles().empty());

  testdb::Exec("DROP TRIGGER refuse_fifth");
  // With the trigger gone, the next start fills the table completely.
  ASSERT_TRUE(Init());
  EXPECT_EQ(Roles().size(), 17u);
}

// Unlike a refused insert, a failure to read the table is passed on to the caller, with the
// database's message in it.
TEST_F(InitChatRolesTest, AnUnreadableTableIsTheError) {
  testdb::Exec("DROP TABLE quillon_chat_roles");
  // Loads the schema again on every way out of the test, so the tests after it find the table.
  struct Restore {
    ~Restore() { testdb::LoadSchema(); }
  } restore;
  auto r = Init();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("quillon_chat_roles' doesn't exist"), std::string::npos) << r.error();
}

}  // namespace
