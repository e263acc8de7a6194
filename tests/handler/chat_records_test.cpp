// The chat list, its titles and the removal of one chat, over loopback HTTP.
#include "chat_records_fixture.hpp"

namespace {

using chattest::ChatRecords;
using chattest::Failed;
using chattest::kNotAuth;
using chattest::kSuccess;

const std::string kNeedUserId = Failed("The parameter 'user_id' is needed.");
const std::string kBadParams = Failed("非法参数或参数解析失败");
const std::string kUpdateFailed = Failed("Failed to update database");

std::string ListBody(const std::string& items) { return R"({"code":0,"data":[)" + items + "]}"; }

// Builds one list entry in the exact field order of the response. The icon comes from the role
// rather than the chat row, and the strings are inserted unescaped, so test titles must not need
// JSON escaping.
std::string Item(uint64_t id, uint64_t user, const std::string& icon, uint64_t role,
                 const std::string& chat_id, const std::string& title) {
  return R"({"id":)" + std::to_string(id) + R"(,"created_at":0,"updated_at":0,"user_id":)" +
         std::to_string(user) + R"(,"icon":")" + icon + R"(","role_id":)" + std::to_string(role) +
         R"(,"chat_id":")" + chat_id + R"(","model":"gpt-3.5-turbo","title":")" + title +
         R"(","instructions":""})";
}

// The chats are created as c1 to c4 and expected back as c4 to c1, with bob's chat left out
// although it was inserted between them.
TEST_F(ChatRecords, ListIsNewestFirstWithRoleIcons) {
  auto alice = AddUser("alice");
  auto bob = AddUser("bob");
  auto writer = AddRole("writer", "writer.png");
  auto gone = AddRole("gone", "gone.png");
  auto c1 = AddChat("c1", alice, writer, "first");
  auto c2 = AddChat("c2", alice, gone, "second");
  AddChat("b1", bob, writer, "bob's");
  auto c3 = AddChat("c3", alice, writer, "third");
  auto c4 = AddChat("c4", alice, 999, "no such role");
  // Two ways for a role to be missing: 999 never existed, and this one is deleted after its chat
  // was made. Both chats must stay in the list with an empty icon and their role_id unchanged.
  testdb::Exec("DELETE FROM quillon_chat_roles WHERE id = " + std::to_string(gone));

  auto jar = Login(alice);
  EXPECT_EQ(Get("/api/chat/list?user_id=" + std::to_string(alice), jar),
            ListBody(Item(c4, alice, "", 999, "c4", "no such role") + "," +
                     Item(c3, alice, "writer.png", writer, "c3", "third") + "," +
                     Item(c2, alice, "", gone, "c2", "second") + "," +
                     Item(c1, alice, "writer.png", writer, "c1", "first")));

  auto carol = AddUser("carol");
  // A user without chats gets an empty array, not null.
  EXPECT_EQ(Get("/api/chat/list?user_id=" + std::to_string(carol), Login(carol)), ListBody(""));
}

TEST_F(ChatRecords, ListRefusals) {
  auto alice = AddUser("alice");
  auto bob = AddUser("bob");
  AddChat("b1", bob, 0, "bob's");
  auto jar = Login(alice);
  struct Case {
    std::string query;
    std::string answer;
  };
  // Text that does not parse as a number counts as missing, and so does 0; a leading space (%20)
  // is enough to spoil the number. A negative id does parse, but it differs from the logged-in
  // user and is refused as not authorized.
  for (const auto& c :
       {Case{"", kNeedUserId}, Case{"?user_id=", kNeedUserId}, Case{"?user_id=abc", kNeedUserId},
        Case{"?user_id=0", kNeedUserId}, Case{"?user_id=%20" + std::to_string(alice), kNeedUserId},
        Case{"?user_id=" + std::to_string(bob), kNotAuth},
        Case{"?user_id=-" + std::to_string(alice), kNotAuth}}) {
    EXPECT_EQ(Get("/api/chat/list" + c.query, jar), c.answer) << c.query;
  }
}

// A failed read is answered with code 0 and an empty list. This holds for the role table too: when
// the icons cannot be looked up, the chats that could be read are not returned either.
TEST_F(ChatRecords, ListReadFailuresGiveAnEmptyList) {
  auto alice = AddUser("alice");
  AddChat("c1", alice, AddRole("writer", "w.png"), "first");
  auto jar = Login(alice);
  for (const char* table : {"quillon_chat_items", "quillon_chat_roles"}) {
    // The object dies at the end of each pass, so the first table is back in place before the
    // second one is hidden.
    auto hidden = chattest::Hidden(table);
    EXPECT_EQ(Get("/api/chat/list?user_id=" + std::to_string(alice), jar), ListBody("")) << table;
  }
}

TEST_F(ChatRecords, UpdateStoresTheTitleAsSentAndOnlyForTheOwner) {
  auto alice = AddUser("alice");
  auto bob = AddUser("bob");
  auto mine = AddChat("c1", alice, 0, "old");
  auto theirs = AddChat("b1", bob, 0, "bob's");
  // Gives both rows a known old timestamp, so the count at the end can show that changing a title
  // leaves updated_at alone.
  testdb::Exec("UPDATE quillon_chat_items SET updated_at = '2020-01-02 03:04:05.678'");
  auto jar = Login(alice);

  // Blank and empty titles are accepted, and surrounding spaces are kept. The value is read back
  // and compared here rather than in SQL, where a collation may ignore trailing spaces.
  for (const std::string title : {"   ", "", " 新的 <标题> & more "}) {
    std::string body = R"({"id":)" + std::to_string(mine) + R"(,"title":")" + title + R"("})";
    EXPECT_EQ(Post("/api/chat/update", body, jar), kSuccess) << title;
    EXPECT_EQ(Scalar("SELECT title FROM quillon_chat_items WHERE id = " + std::to_string(mine)),
              title);
  }
  // Updating someone else's chat reports success but changes nothing, so the stored title has to
  // be checked as well as the answer.
  EXPECT_EQ(
      Post("/api/chat/update", R"({"id":)" + std::to_string(theirs) + R"(,"title":"x"})", jar),
      kSuccess);
  EXPECT_EQ(Scalar("SELECT title FROM quillon_chat_items WHERE id = " + std::to_string(theirs)),
            "bob's");
  // Both rows still match: neither the three updates of the caller's chat nor the attempt on bob's
  // moved the timestamp.
  EXPECT_EQ(Count("quillon_chat_items", "updated_at = '2020-01-02 03:04:05.678'"), 2);
}

TEST_F(ChatRecords, UpdateRefusals) {
  auto alice = AddUser("alice");
  auto mine = AddChat("c1", alice, 0, "old");
  auto jar = Login(alice);
  auto id = std::to_string(mine);
  struct Case {
    std::string body;
    std::string answer;
  };
  // Two kinds of refusal. A body that parses but has no id, or id 0, gets the database message; a
  // body that is empty, is not JSON or has a field of the wrong type, such as a quoted id or a
  // numeric title, gets the bad parameter message.
  for (const auto& c :
       {Case{R"({"title":"x"})", kUpdateFailed}, Case{R"({"id":0,"title":"x"})", kUpdateFailed},
        Case{"not json", kBadParams}, Case{R"({"id":")" + id + R"(","title":"x"})", kBadParams},
        Case{R"({"id":)" + id + R"(,"title":5})", kBadParams}, Case{"", kBadParams}}) {
    EXPECT_EQ(Post("/api/chat/update", c.body, jar), c.answer) << c.body;
  }
  {
    // The trigger lives only in this block. The request is the valid one, so the failure can come
    // only from the database.
    auto refusing = chattest::Refusing("quillon_chat_items", "UPDATE");
    EXPECT_EQ(Post("/api/chat/update", R"({"id":)" + id + R"(,"title":"x"})", jar), kUpdateFailed);
  }
  EXPECT_EQ(Scalar("SELECT title FROM quillon_chat_items"), "old");
}

TEST_F(ChatRecords, RemoveDropsTheRowAndContextButKeepsHistory) {
  auto alice = AddUser("alice");
  auto bob = AddUser("bob");
  AddChat("c1", alice, 0, "mine");
  AddChat("b1", bob, 0, "bob's");
  AddHistory("c1", alice, "prompt", "hi");
  SetContext(alice, "c1");
  SetContext(bob, "b1");
  auto jar = Login(alice);

  // The parameter decodes to a space, "c1" and a tab. It has to be trimmed before both the row and
  // the context are looked up, or one of them would survive.
  EXPECT_EQ(Get("/api/chat/remove?chat_id=%20c1%09", jar), kSuccess);
  EXPECT_EQ(Count("quillon_chat_items", "chat_id = 'c1'"), 0);
  EXPECT_FALSE(HasContext(alice, "c1"));
  // The history can still be read by chat id after the chat's own row is gone.
  EXPECT_NE(Get("/api/chat/history?chat_id=c1", jar).find(R"("content":"hi")"), std::string::npos);

  // Another user's chat and an unknown one: nothing to remove, still a success. The other
  // user's context under that chat id is theirs; the caller's own contexts go.
  SetContext(alice, "nope");
  // Alice now has a context under the id of bob's chat. Removing b1 as alice must drop hers and
  // keep his, which works only if the removal uses both parts of the key.
  SetContext(alice, "b1");
  EXPECT_EQ(Get("/api/chat/remove?chat_id=b1", jar), kSuccess);
  EXPECT_EQ(Get("/api/chat/remove?chat_id=nope", jar), kSuccess);
  EXPECT_EQ(Count("quillon_chat_items", "chat_id = 'b1'"), 1);
  EXPECT_TRUE(HasContext(bob, "b1"));
  EXPECT_FALSE(HasContext(alice, "b1"));
  EXPECT_FALSE(HasContext(alice, "nope"));
}

TEST_F(ChatRecords, RemoveRefusals) {
  auto alice = AddUser("alice");
  AddChat("c1", alice, 0, "mine");
  SetContext(alice, "c1");
  auto jar = Login(alice);
  // In a query string each plus sign decodes to a space, and %E3%80%80 is the ideographic space
  // U+3000. All of these count as blank, so trimming has to go beyond ASCII.
  for (const char* query : {"", "?chat_id=", "?chat_id=+++", "?chat_id=%20%09%E3%80%80"})
    EXPECT_EQ(Get(std::string("/api/chat/remove") + query, jar), kBadParams) << query;

  // With the delete refused, the context must survive along with the row. Dropping the context
  // before the row is known to be gone would fail the last check.
  auto refusing = chattest::Refusing("quillon_chat_items", "DELETE");
  EXPECT_EQ(Get("/api/chat/remove?chat_id=c1", jar), kUpdateFailed);
  EXPECT_EQ(Count("quillon_chat_items", "chat_id = 'c1'"), 1);
  EXPECT_TRUE(HasContext(alice, "c1"));
}

// The authorization filter lets a cookie through that names a user since deleted; the
// handlers themselves must refuse it and leave everything in place.
TEST_F(ChatRecords, ADeletedLoginUserIsNotAuthorisedAnywhere) {
  auto ghost = AddUser("ghost");
  AddChat("g1", ghost, 0, "ghost's");
  AddHistory("g1", ghost, "prompt", "boo");
  SetContext(ghost, "g1");
  // The cookie is issued while the user still exists; the row is deleted only afterwards.
  auto jar = Login(ghost);
  testdb::Exec("DELETE FROM quillon_users");
  auto id = std::to_string(ghost);

  const std::vector<std::string> targets = {"/api/chat/list?user_id=" + id,
                                            "/api/chat/remove?chat_id=g1",
                                            "/api/chat/history?chat_id=g1", "/api/chat/clear"};
  for (const auto& target : targets) EXPECT_EQ(Get(target, jar), kNotAuth) << target;
  EXPECT_EQ(Post("/api/chat/update", R"({"id":1,"title":"x"})", jar), kNotAuth);

  // The refusals alone would not show that nothing was changed, so the title, the history row and
  // the context are each checked.
  EXPECT_EQ(Scalar("SELECT title FROM quillon_chat_items"), "ghost's");
  EXPECT_EQ(Count("quillon_chat_history", "chat_id = 'g1'"), 1);
  EXPECT_TRUE(HasContext(ghost, "g1"));
}

}  // namespace
