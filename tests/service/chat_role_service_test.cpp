// Storing chat roles from their view form and as stored records.
#include "service/chat_role_service.hpp"

#include <gtest/gtest.h>

#include "support/test_db.hpp"

namespace {

using ChatRoleServiceTest = DbTest;

// Creates roles through the service and reads the rows back through the database, so the checks
// see what was really stored. A view is converted first, its context becoming JSON text and its id
// and creation time being replaced, while a model record keeps its context text and receives its
// new id.
TEST_F(ChatRoleServiceTest, AViewIsStoredWithItsContextAsText) {
  auto service = service::NewChatRoleService(db);
  vo::ChatRole view;
  view.Id = 77;  // the database chooses
  view.CreatedAt = 5;
  view.Key = "poet";
  view.Name = "诗人";
  view.Context = std::vector<types::Message>{{"user", "写诗 <b>"}, {"assistant", "好"}};
  view.Enable = true;
  view.Sort = 3;
  ASSERT_TRUE(Sync(service->Create(view)));

  auto stored = Sync(db->First<model::ChatRole>("marker", {std::string("poet")})).value();
  EXPECT_NE(stored.Id, 77u);
  EXPECT_NE(stored.CreatedAt, model::Time{});
  EXPECT_EQ(stored.Name, "诗人");
  EXPECT_EQ(
      stored.Context,
      R"([{"role":"user","content":"写诗 \u003cb\u003e"},{"role":"assistant","content":"好"}])");
  EXPECT_TRUE(stored.Enable);
  EXPECT_EQ(stored.Sort, 3);

  vo::ChatRole bare;
  bare.Key = "bare";
  ASSERT_TRUE(Sync(service->Create(bare)));
  // A view without a context stores the JSON text null, not an empty array.
  EXPECT_EQ(Sync(db->First<model::ChatRole>("marker", {std::string("bare")}))->Context, "null");
  EXPECT_FALSE(Sync(service->Create(bare)));  // the key is unique
}

TEST_F(ChatRoleServiceTest, StoredRecordsGoInUnchangedAndFollowTheTransaction) {
  auto service = service::NewChatRoleService(db);
  model::ChatRole rec;
  rec.Key = "kept";
  rec.Context = "[]";
  ASSERT_TRUE(Sync(service->Create(rec)));
  EXPECT_NE(rec.Id, 0u);
  EXPECT_EQ(Sync(db->FirstById<model::ChatRole>(rec.Id))->Context, "[]");

  auto tx = Sync(db->Begin());
  ASSERT_TRUE(tx);
  model::ChatRole dropped;
  dropped.Key = "dropped";
  vo::ChatRole view;
  view.Key = "dropped too";
  // Both overloads take the transaction as an optional pointer.
  ASSERT_TRUE(Sync(service->Create(dropped, &*tx)));
  ASSERT_TRUE(Sync(service->Create(view, &*tx)));
  ASSERT_TRUE(Sync(tx->Rollback()));
  // Only "kept", created outside the transaction, survives the rollback.
  EXPECT_EQ(Sync(db->Count<model::ChatRole>()).value(), 1);
}

}  // namespace
