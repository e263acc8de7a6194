// The stored messages of a chat and the clearing of all of a user's chats, over loopback HTTP.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "chat_records_fixture.hpp"

namespace {

using chattest::ChatRecords;
using chattest::Failed;
using chattest::kSuccess;
using ::testing::HasSubstr;
using ::testing::Not;

// Seeds chat rows, messages and contexts, then calls the history and clear endpoints over HTTP and
// compares the answers as exact text. The history tests build their own rows on the plain fixture,
// while the clear tests start from one shared set of chats and a logged-in jar. After a clear, the
// tables and contexts are checked directly as well, since a success answer alone does not show
// what was removed.
const std::string kEmpty = R"({"code":0,"data":[]})";

// Key order matters, as the result is compared as text. The content goes in unescaped, so it must
// hold no quotes or backslashes. Its byte length is the token count: "hi" gives 2.
std::string Message(int64_t created, uint64_t user, const std::string& type,
                    const std::string& content) {
  return R"({"id":0,"created_at":)" + std::to_string(created) + R"(,"updated_at":)" +
         std::to_string(created + 5) + R"(,"chat_id":"c1","user_id":)" + std::to_string(user) +
         R"(,"role_id":1,"type":")" + type + R"(","icon":"icon.png","tokens":)" +
         std::to_string(content.size()) + R"(,"content":")" + content + R"(","model":""})";
}

TEST_F(ChatRecords, HistoryGivesTheUsersMessagesOfThatChat) {
  auto alice = AddUser("alice");
  auto bob = AddUser("bob");
  AddChat("c1", alice, 1, "mine");
  // Stored times are in milliseconds and answered in whole seconds, cut rather than rounded: the
  // reply's 1'700'000'060'999 comes back as 1'700'000'060.
  AddHistory("c1", alice, "prompt", "hi", 1'700'000'000'250);
  AddHistory("c1", alice, "reply", "hello there", 1'700'000'060'999);
  // Same chat id but another user, so filtering by chat alone would let this row through.
  AddHistory("c1", bob, "prompt", "not yours");
  AddHistory("b1", bob, "prompt", "bob's");
  auto jar = Login(alice);

  EXPECT_EQ(Get("/api/chat/history?chat_id=c1", jar),
            R"({"code":0,"data":[)" + Message(1'700'000'000, alice, "prompt", "hi") + "," +
                Message(1'700'000'060, alice, "reply", "hello there") + "]}");
  // A missing, empty or foreign id is an empty success, not an error. "%20c1" decodes to " c1",
  // which matches nothing because the id is not trimmed.
  for (const char* query : {"", "?chat_id=", "?chat_id=b1", "?chat_id=%20c1"})
    EXPECT_EQ(Get(std::string("/api/chat/history") + query, jar), kEmpty) << query;

  auto hidden = chattest::Hidden("quillon_chat_history");
  EXPECT_EQ(Get("/api/chat/history?chat_id=c1", jar), Failed("No history message"));
}

// A long chat read in pages, newest last, each page asked from the first id of the one after it.
TEST_F(ChatRecords, HistoryInPagesBeforeARow) {
  auto alice = AddUser("alice");
  auto bob = AddUser("bob");
  for (int i = 0; i < 7; ++i)
    AddHistory("c1", alice, i % 2 ? "reply" : "prompt", "m" + std::to_string(i));
  // Added last, so without the user filter it would show up in the newest page.
  AddHistory("c1", bob, "prompt", "not yours");
  auto jar = Login(alice);
  auto page = [&](const std::string& query) {
    auto answer = nlohmann::json::parse(Get("/api/chat/history?chat_id=c1" + query, jar));
    std::vector<std::string> contents;
    for (const auto& row : answer["data"]) contents.push_back(row["content"]);
    // Rows run oldest first, so the first id is the cursor for the page before. An empty page
    // gives 0.
    return std::pair{contents,
                     answer["data"].empty() ? 0 : answer["data"][0]["id"].get<uint64_t>()};
  };
  auto [latest, first_id] = page("&limit=3");
  EXPECT_EQ(latest, (std::vector<std::string>{"m4", "m5", "m6"}));
  ASSERT_GT(first_id, 0u) << "a page carries the row ids";
  // The bound is exclusive: asking before m4's id gives m1 to m3, without m4 again.
  auto [earlier, earlier_id] = page("&limit=3&before=" + std::to_string(first_id));
  EXPECT_EQ(earlier, (std::vector<std::string>{"m1", "m2", "m3"}));
  auto [oldest, oldest_id] = page("&limit=3&before=" + std::to_string(earlier_id));
  EXPECT_EQ(oldest, (std::vector<std::string>{"m0"}));
  EXPECT_EQ(page("&limit=3&before=" + std::to_string(oldest_id)).first, std::vector<std::string>{});
  // `before` alone gives a page of the default size.
  EXPECT_EQ(page("&before=" + std::to_string(first_id)).first,
            (std::vector<std::string>{"m0", "m1", "m2", "m3"}));
  for (const char* bad : {"&limit=0", "&limit=-2", "&limit=x", "&before=", "&before=abc"})
    EXPECT_EQ(Get(std::string("/api/chat/history?chat_id=c1") + bad, jar),
              Failed("非法参数或参数解析失败"))
        << bad;
}

class ChatClear : public ChatRecords {
 protected:
  // Alice has c1 and c2, and c0 removed earlier; Bob has b1. Every chat has a message
  // and a context.
  void SetUp() override {
    ChatRecords::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before rows are added.
    if (IsSkipped()) return;
    alice = AddUser("alice");
    bob = AddUser("bob");
    for (const char* chat : {"c0", "c1", "c2"}) {
      AddChat(chat, alice, 1, chat);
      AddHistory(chat, alice, "prompt", "hi");
      SetContext(alice, chat);
    }
    AddChat("b1", bob, 1, "b1");
    AddHistory("b1", bob, "prompt", "hi");
    SetContext(bob, "b1");
    jar = Login(alice);
    EXPECT_EQ(Get("/api/chat/remove?chat_id=c0", jar), kSuccess);
    // Set again after the removal, so that c0 has a context whatever the removal did to the first
    // one.
    SetContext(alice, "c0");
  }

  // The answer to a clear, with what it wrote to standard error.
  std::pair<std::string, std::string> Clear() {
    // Googletest allows one stderr capture at a time, so each must be read back before the next
    // begins.
    testing::internal::CaptureStderr();
    auto answer = Get("/api/chat/clear", jar);
    return {answer, testing::internal::GetCapturedStderr()};
  }
  int Messages(const std::string& chat) {
    return Count("quillon_chat_history", "chat_id = '" + chat + "'");
  }
  int Chats(uint64_t user) {
    return Count("quillon_chat_items", "user_id = " + std::to_string(user));
  }

  uint64_t alice = 0;
  uint64_t bob = 0;
  testkit::CookieJar jar;
};

TEST_F(ChatClear, RemovesTheUsersChatsTheirMessagesAndContexts) {
  auto [answer, log] = Clear();
  EXPECT_EQ(answer, kSuccess);
  // This absence means something only while the text matches the one the refusing test below finds
  // in the log.
  EXPECT_THAT(log, Not(HasSubstr("Failed to delele")));

  EXPECT_EQ(Get("/api/chat/list?user_id=" + std::to_string(alice), jar), kEmpty);
  for (const char* chat : {"c1", "c2"}) {
    EXPECT_EQ(Get(std::string("/api/chat/history?chat_id=") + chat, jar), kEmpty) << chat;
    EXPECT_FALSE(HasContext(alice, chat)) << chat;
  }
  // Reached only through the chat rows: c0's messages stay, and so does its context.
  EXPECT_EQ(Messages("c0"), 1);
  EXPECT_TRUE(HasContext(alice, "c0"));
  EXPECT_EQ(Chats(bob), 1);
  EXPECT_EQ(Messages("b1"), 1);
  EXPECT_TRUE(HasContext(bob, "b1"));

  EXPECT_EQ(Clear().first, kSuccess);  // nothing left to clear
}

TEST_F(ChatClear, GoesOnPastAHistoryThatCannotBeDeleted) {
  // The condition limits the refusal to c1's rows, so c2 shows whether the loop carries on.
  auto refusing = chattest::Refusing("quillon_chat_history", "DELETE", "OLD.chat_id = 'c1'");
  auto [answer, log] = Clear();
  EXPECT_EQ(answer, kSuccess);
  EXPECT_THAT(log, HasSubstr("\tWARN\t"));
  EXPECT_THAT(log, HasSubstr("Failed to delele chat history for ChatID: c1\n"));
  EXPECT_THAT(log, Not(HasSubstr("ChatID: c2")));

  // c1's message outlives its chat row: the failed delete is logged, but the row and context still
  // go.
  EXPECT_EQ(Messages("c1"), 1);
  EXPECT_EQ(Messages("c2"), 0);
  EXPECT_EQ(Chats(alice), 0);
  EXPECT_FALSE(HasContext(alice, "c1"));
  EXPECT_FALSE(HasContext(alice, "c2"));
}

TEST_F(ChatClear, Failures) {
  {
    auto hidden = chattest::Hidden("quillon_chat_items");
    // An unreadable chat table is an error, unlike a user with no chats, whose clear succeeds. It
    // stops the clear before messages or contexts are touched.
    EXPECT_EQ(Clear().first, Failed("No chats found"));
  }
  EXPECT_EQ(Messages("c1"), 1);
  EXPECT_TRUE(HasContext(alice, "c1"));

  // What went before the final delete stays done.
  auto refusing = chattest::Refusing("quillon_chat_items", "DELETE");
  EXPECT_EQ(Clear().first, Failed("Failed to remove chat from database."));
  // The rows of c1 and c2 survive, though their messages are already gone.
  EXPECT_EQ(Chats(alice), 2);
  EXPECT_EQ(Messages("c1"), 0);
  EXPECT_EQ(Messages("c2"), 0);
  EXPECT_FALSE(HasContext(alice, "c1"));
  EXPECT_EQ(Messages("b1"), 1);
}

}  // namespace
