// Streamed answers: the frames the browser sees, what is recorded, and stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "chat/tokens.hpp"
#include "core/app_server.hpp"
#include "support/chat_fixture.hpp"

namespace {

using chattest::ChatEngine;
using Frames = std::vector<std::string>;

// The frames of the general failure. Cases in which the prompt's own "end" follows them append it
// themselves, so the tables show which failures close the prompt with an "end" and which do not.
const Frames kFailureNotices = chattest::FailureNotices();

Frames Concat(std::initializer_list<Frames> parts) {
  Frames all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Puts each reply of a chat in brackets, so that the number of rows shows along with their text:
// rows "a" and "b" give "[a][b]", not "ab", and a chat without a reply gives an empty string.
std::string Replies(const std::string& chat_id) {
  auto rows = testdb::Rows(
      "SELECT content FROM quillon_chat_history WHERE type = 'reply' AND "
      "chat_id = '" +
      chat_id + "'");
  std::string all;
  for (const auto& r : rows) all += "[" + r.at(0) + "]";
  return all;
}

// A notice is a message of its own with its own "start" and "end". Coming in the middle of an
// answer it gives a second "start", and then two "end" frames in a row: that of the notice and
// that of the prompt.
Frames Notice(const std::string& text) { return {"start", "middle:" + text, "end"}; }

// Every shape of answer, and after it one usual prompt on the same socket: whatever the
// upstream did, the socket is free for the next prompt.
TEST_F(ChatEngine, StreamShapesGiveTheirFramesAndRecords) {
  // One expectation drives all the checks on what was recorded. If stored is not empty, the case
  // must cost one call and leave a prompt row, a chat entry and a context; if it is empty, it must
  // leave none of these.
  struct Case {
    const char* name;
    fake::Scenario answer;
    Frames frames;
    std::string stored;  // the reply row, bracketed; empty: nothing recorded
  };
  // The usual frames without "start" and "end". The "start" goes with the role line of the stream,
  // so an answer that lacks this line begins directly with its text.
  const Frames pieces = {"middle:Hello", "middle: world", "middle:!"};
  // A connection that breaks has a notice of its own, while a line that cannot be decoded gets the
  // general failure.
  const Frames interrupted = Notice("回答被中断，请重试。");
  using fake::Stream;
  // What counts is whether text arrived, not whether the answer ended well. Broken off after two
  // pieces, "Hello world" is stored and charged; broken off before the first, nothing is, although
  // "start" has already gone out.
  const std::vector<Case> cases = {
      {"usual", Stream(), chattest::UsualFrames(), "[Hello world!]"},
      {"no role line", Stream({.role_line = false}), Concat({pieces, {"end"}}), "[Hello world!]"},
      {"no finish reason", Stream({.finish = ""}), chattest::UsualFrames(), "[Hello world!]"},
      {"body ends without finish or marker", Stream({.finish = "", .done = false}),
       chattest::UsualFrames(), "[Hello world!]"},
      {"data lines without the blank", Stream({.tight = true}), chattest::UsualFrames(),
       "[Hello world!]"},
      {"undecodable line", Stream({.undecodable_after = 1}),
       Concat({{"start", "middle:Hello"}, kFailureNotices, {"end"}}), "[Hello]"},
      {"number beyond double range",
       Stream({.undecodable_after = 1,
               .undecodable = "data: {\"choices\":[{\"index\":1e400,\"delta\":{}}]}\n\n"}),
       Concat({{"start", "middle:Hello"}, kFailureNotices, {"end"}}), "[Hello]"},
      {"text on the role line", Stream({.role_content = "Hi. "}),
       Concat({{"start", "middle:Hi. "}, pieces, {"end"}}), "[Hi. Hello world!]"},
      {"whole answer on the role line",
       Stream({.pieces = {}, .role_content = "All at once.", .role_finish = "stop", .finish = ""}),
       {"start", "middle:All at once.", "end"},
       "[All at once.]"},
      {"line without choices", Stream({.empty_choices_line = true}), chattest::UsualFrames(),
       "[Hello world!]"},
      {"connection broken off", Stream({.break_after = 2}),
       Concat({{"start", "middle:Hello", "middle: world"}, interrupted, {"end"}}), "[Hello world]"},
      {"broken off before any piece", Stream({.break_after = 0}),
       Concat({{"start"}, interrupted, {"end"}}), ""},
      // An answer without text is no answer: the user hears of it, nothing is charged.
      {"role and finish lines only", Stream({.pieces = {}}),
       Concat({{"start"}, kFailureNotices, {"end"}}), ""},
      {"empty pieces only", Stream({.pieces = {"", ""}}),
       Concat({{"start", "middle:", "middle:"}, kFailureNotices, {"end"}}), ""},
      {"stream of noise", fake::Noise(), Concat({kFailureNotices, {"end"}}), ""},
      {"text on the finish line", Stream({.pieces = {"Hello", " world"}, .finish_content = "!"}),
       chattest::UsualFrames(), "[Hello world!]"},
      {"the whole answer on the finish line",
       Stream({.pieces = {}, .finish_content = "Done."}),
       {"start", "middle:Done.", "end"},
       "[Done.]"},
      // Text cut by UTF-16 units: the halves of a pair join, a lone half is U+FFFD.
      {"pair split over two pieces",
       Stream({.pieces = {"Smile \\ud83d", "\\ude00 now"}, .escaped_pieces = true}),
       {"start", "middle:Smile ", "middle:\U0001F600 now", "end"},
       "[Smile \U0001F600 now]"},
      {"pair halves on lines of their own",
       Stream({.pieces = {"\\ud83d", "\\ude00", "!"}, .escaped_pieces = true}),
       {"start", "middle:\U0001F600", "middle:!", "end"},
       "[\U0001F600!]"},
      {"pair split onto the finish line",
       Stream({.pieces = {"ok \\uD83D"}, .finish_content = "\\uDE00", .escaped_pieces = true}),
       {"start", "middle:ok ", "middle:\U0001F600", "end"},
       "[ok \U0001F600]"},
      {"lone halves",
       Stream({.pieces = {"a\\ud83d b", "\\ude00c", "end\\ud83d"}, .escaped_pieces = true}),
       {"start", "middle:a\uFFFD b", "middle:\uFFFDc", "middle:end", "middle:\uFFFD", "end"},
       "[a\uFFFD b\uFFFDcend\uFFFD]"},
      {"a high half, then the line breaks",
       Stream({.pieces = {"x\\ud83d"}, .escaped_pieces = true, .undecodable_after = 1}),
       Concat({{"start", "middle:x", "middle:\uFFFD"}, kFailureNotices, {"end"}}), "[x\uFFFD]"},
      {"a high half then a piece without its low half",
       Stream({.pieces = {"x\\ud83d", "y"}, .escaped_pieces = true}),
       {"start", "middle:x", "middle:\uFFFDy", "end"},
       "[x\uFFFDy]"},
      {"an error document as a stream line", Stream({.error_after = 1}),
       Concat({{"start", "middle:Hello"},
               Notice("请求 OpenAI API 失败：The server is overloaded"),
               {"end"}}),
       "[Hello]"},
      {"an error document as the only stream line", Stream({.pieces = {}, .error_after = 0}),
       Concat({{"start"}, Notice("请求 OpenAI API 失败：The server is overloaded"), {"end"}}), ""},
      // A failed status is told whatever type the body claims.
      {"500 with a stream type and an error document",
       fake::StreamTypedError(R"({"error":{"message":"The server had an error"}})"),
       Concat({Notice("请求 OpenAI API 失败：The server had an error"), {"end"}}), ""},
      {"500 with a stream type and an error as a data line",
       fake::StreamTypedError("data: {\"error\":{\"message\":\"Boom\"}}\n\n"),
       Concat({Notice("请求 OpenAI API 失败：Boom"), {"end"}}), ""},
      {"500 with a stream type and plain text", fake::StreamTypedError("Internal Server Error"),
       kFailureNotices, ""},
      {"503 with a stream type that streams",
       [] {
         // The body would stream as a usual answer, so the status alone makes this a failure, and
         // none of its text may reach the browser.
         fake::Scenario s = fake::Stream();
         s.status = 503;
         return s;
       }(),
       kFailureNotices, ""},
      // Failures before the answer: the notices and no "end".
      {"gateway error page", fake::HtmlError(502), kFailureNotices, ""},
      {"silent before the header", fake::Hang(), kFailureNotices, ""},
      {"silent in the middle", Stream({.stall_after = 1}),
       Concat({{"start", "middle:Hello"}, kFailureNotices, {"end"}}), "[Hello]"},
  };
  // A case can spend two calls, one on its own answer and one on the prompt after it, so the
  // default ten would not last through the table.
  auto user = AddUser({.calls = 100});
  auto session = Login(user);
  // The expected balance, carried through all the cases, so a wrong charge in one of them shows at
  // the next check.
  int64_t calls = 100;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string chat_id = "chat-" + std::to_string(i);
    // Meant for the next request alone: the "again" prompt further down gets the fake's usual
    // answer.
    fake.Push(c.answer);
    auto socket = Open(session, chat_id, std::to_string(role_id));
    socket->Send("hi");
    // Reads a fixed number of frames, as "end" is no reliable mark here: a notice brings its own
    // before the prompt is over, and some failures send no final one. A surplus frame would turn
    // up in the read after "again".
    EXPECT_EQ(socket->Read(c.frames.size()), c.frames) << c.name;
    // Looked up without polling, so the recording has to be complete by the time the last frame
    // arrives.
    EXPECT_EQ(Replies(chat_id), c.stored) << c.name;
    if (!c.stored.empty()) --calls;
    EXPECT_EQ(Calls(user), calls) << c.name;
    EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history WHERE type = 'prompt' AND "
                             "chat_id = '" +
                             chat_id + "'"),
              c.stored.empty() ? "0" : "1")
        << c.name;
    EXPECT_EQ(
        testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_items WHERE chat_id = '" + chat_id + "'"),
        c.stored.empty() ? "0" : "1")
        << c.name;
    auto context = server->FindContext({user, chat_id});
    // The stored context must match the history: an exchange that was not recorded must not be
    // sent along with the next prompt.
    EXPECT_EQ(context.has_value(), !c.stored.empty()) << c.name;
    if (context) {
      // The answer has to be stored with its prompt; a context that ended in the user's message
      // would show half an exchange.
      EXPECT_EQ(context->back().Role, "assistant") << c.name;
    }

    socket->Send("again");
    // Also fails if the case before left a frame behind, since that frame would arrive ahead of
    // "start".
    EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames()) << c.name;
    --calls;
  }
  // The check in the loop comes before the "again" prompt, so the charge for the last one is seen
  // only here.
  EXPECT_EQ(Calls(user), calls);
}

TEST_F(ChatEngine, AnAnswerIsRecordedBeforeItsEndFrame) {
  auto user = AddUser({.avatar = "/images/avatar/alice.png"});
  auto socket = OpenChat(user, "chat-1");
  socket->Send("hi there");
  // The checks below run straight after "end" and without polling; if the recording came after
  // that frame, they would race with it.
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());

  // Takes the expected counts from the function itself, so the test does not fix the numbers. It
  // does fix what is counted: the bare text of each row, in the encoding of the chat's model.
  auto tokens = [](const char* text) {
    return std::to_string(chat::CalcTokens(text, "gpt-3.5-turbo").value());
  };
  auto id = [](uint64_t v) { return std::to_string(v); };
  auto rows = testdb::Rows(
      "SELECT type, icon, tokens, content, user_id, role_id, chat_id FROM quillon_chat_history "
      "ORDER BY id");
  // The two rows differ in their icon: the prompt carries the user's avatar, the reply the picture
  // of the role.
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                      {"prompt", "/images/avatar/alice.png", tokens("hi there"), "hi there",
                       id(user), id(role_id), "chat-1"},
                      {"reply", "/images/avatar/programmer.jpg", tokens("Hello world!"),
                       "Hello world!", id(user), id(role_id), "chat-1"}}));
  auto times = testdb::Rows("SELECT created_at, updated_at FROM quillon_chat_history ORDER BY id");
  EXPECT_EQ(times[0][0], times[0][1]);
  EXPECT_EQ(times[1][0], times[1][1]);
  // Compared as text, which orders timestamps of one format correctly. They may be equal, as both
  // rows can fall within the same tick of the column.
  EXPECT_LE(times[0][0], times[1][0]);
  EXPECT_EQ(testdb::Rows("SELECT chat_id, user_id, role_id, model, title FROM quillon_chat_items"),
            (std::vector<std::vector<std::string>>{
                {"chat-1", id(user), id(role_id), "gpt-3.5-turbo", "hi there"}}));
  EXPECT_EQ(Calls(user), 9);

  // The next prompt is sent after the stored context; the chat entry keeps its title.
  socket->Send("again");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // The role's messages come once at the front, then the first exchange, then the new prompt. A
  // missing or repeated message would show here.
  EXPECT_EQ(bodies[1]["messages"], nlohmann::json::parse(R"([
      {"role":"system","content":"You are a programmer."},{"role":"assistant","content":"Ready."},
      {"role":"user","content":"hi there"},{"role":"assistant","content":"Hello world!"},
      {"role":"user","content":"again"}])"));
  EXPECT_EQ(testdb::Scalar("SELECT title FROM quillon_chat_items"), "hi there");
}

// A statement of the recording that the database refuses, installed as a trigger.
class RefusedInsert {
 public:
  RefusedInsert(const std::string& table, const std::string& condition) {
    // SIGNAL in a BEFORE INSERT trigger makes the statement fail, so the server meets a real
    // database error. The condition is SQL evaluated per row: with NEW.type = 'reply' the prompt
    // row still goes in and only the reply is refused.
    testdb::Exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON " + table +
                 " FOR EACH ROW BEGIN IF " + condition +
                 " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'; END IF; "
                 "END");
  }
  // Must run before a case expects a recording to succeed. The trigger has a fixed name, so there
  // can be one of these at a time.
  ~RefusedInsert() { testdb::Exec("DROP TRIGGER IF EXISTS refuse_insert"); }
  // The destructor of a copy would drop the trigger while the original still counts on it.
  RefusedInsert(const RefusedInsert&) = delete;
  RefusedInsert& operator=(const RefusedInsert&) = delete;
};

TEST_F(ChatEngine, AnExchangeIsRecordedWholeOrNotAtAll) {
  struct Case {
    const char* name;
    std::string table, condition;
  } cases[] = {
      {"reply row", "quillon_chat_history", "NEW.type = 'reply'"},
      {"chat entry", "quillon_chat_items", "TRUE"},
  };
  auto user = AddUser();
  auto session = Login(user);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string chat_id = "chat-" + std::to_string(i);
    auto socket = Open(session, chat_id, std::to_string(role_id));
    {
      // Lives until the closing brace of this block, so the "again" prompt below is recorded
      // normally.
      RefusedInsert refused(c.table, c.condition);
      socket->Send("hi");
      // The text was streamed before the recording failed and cannot be taken back, so the browser
      // sees the whole answer and then the notices.
      const Frames frames =
          Concat({{"start", "middle:Hello", "middle: world", "middle:!"}, kFailureNotices});
      EXPECT_EQ(socket->Read(frames.size()), frames) << c.name;
      // In both cases the trigger lets the prompt row through, so an empty table means that this
      // row was undone together with the statement that failed.
      EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history"), "0") << c.name;
      EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_items"), "0") << c.name;
      EXPECT_EQ(Calls(user), 10) << c.name;
      // Otherwise the next prompt would be sent with an exchange that the history does not have.
      EXPECT_FALSE(server->FindContext({user, chat_id})) << c.name;
    }
    // No "end" came for the failed prompt: the next frames belong to the next one.
    socket->Send("again");
    EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames()) << c.name;
    // The prompt and the reply of "again" alone; nothing of the failed exchange was added later.
    EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history"), "2") << c.name;
    EXPECT_EQ(Calls(user), 9) << c.name;
    // The counts above cover whole tables and expect ten calls at the start, so each case must
    // leave the database as the first one found it.
    testdb::Exec("DELETE FROM quillon_chat_history");
    testdb::Exec("DELETE FROM quillon_chat_items");
    testdb::Exec("UPDATE quillon_users SET calls = 10");
  }
}

TEST_F(ChatEngine, TitlesAreCutAfterThirtyCodePoints) {
  // Thirty characters of three bytes each in UTF-8, so ninety bytes. A limit counted in bytes
  // would already cut this title, or cut it in the middle of a character.
  const std::string thirty = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  struct Case {
    // Exactly thirty stay as they are; the thirty-first is replaced by three dots, which come on
    // top of the thirty. The last case shows the same limit for characters of one byte.
    std::string prompt, title;
  } cases[] = {{thirty, thirty},
               {thirty + "多", thirty + "..."},
               {std::string(31, 'a'), std::string(30, 'a') + "..."}};
  auto user = AddUser();
  auto session = Login(user);
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto socket = Open(session, "chat-" + std::to_string(i), std::to_string(role_id));
    socket->Send(cases[i].prompt);
    ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
    EXPECT_EQ(testdb::Scalar("SELECT title FROM quillon_chat_items WHERE chat_id = 'chat-" +
                             std::to_string(i) + "'"),
              cases[i].title);
  }
}

TEST_F(ChatEngine, WithoutHistoryTheAnswerIsStillCountedAndKept) {
  auto config = chattest::DefaultChatConfig();
  // Turns off just the rows of the history. The chat entry, the charge and the context in memory
  // do not depend on it, as the checks below show.
  config.EnableHistory = false;
  auto user = AddUser({.config = config});
  auto socket = OpenChat(user, "chat-1");
  socket->Send("hi");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history"), "0");
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_items"), "1");
  EXPECT_EQ(Calls(user), 9);
  EXPECT_TRUE(server->FindContext({user, "chat-1"}));
}

TEST_F(ChatEngine, AModelWithoutAnEncodingStoresZeroTokens) {
  auto user = AddUser();
  // The chat is new, so the model asked for here is the one used. That its tokens cannot be
  // counted must not fail the answer: both rows are still written, with zero.
  auto socket = Open(Login(user), "chat-1", std::to_string(role_id), "gpt-4-32k");
  socket->Send("hi");
  ASSERT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
  EXPECT_EQ(testdb::Rows("SELECT tokens FROM quillon_chat_history ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"0"}, {"0"}}));
}

TEST_F(ChatEngine, AStopBeforeTheAnswerBeginsEndsThePromptQuietly) {
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  fake.Push(fake::Hang());
  socket->Send("hi");
  // The stop has to come after the request has reached the upstream; sent earlier it could find no
  // prompt to cancel and the answer would hang on.
  ASSERT_TRUE(fake.WaitForRequests(1));
  EXPECT_EQ(Get("/api/chat/stop?chat_id=chat-1").body, R"({"code":0,"data":"Success"})");
  // No "start", because nothing of the answer had arrived, and no notice, because a stop by the
  // user is not a failure.
  EXPECT_EQ(socket->ReadThroughEnd(), Frames{"end"});
  EXPECT_TRUE(fake.WaitForOpenConnections(0)) << "the stopped request must be dropped";
  EXPECT_EQ(Calls(user), 10);
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history"), "0");
  // Once taken, the cancel function is gone: a second stop changes nothing.
  EXPECT_EQ(Get("/api/chat/stop?chat_id=chat-1").body, R"({"code":0,"data":"Success"})");
  EXPECT_EQ(Get("/api/chat/stop?chat_id=unknown").body, R"({"code":0,"data":"Success"})");

  // The socket goes on with the next prompt.
  socket->Send("hi");
  // The cancellation belongs to the one prompt and must not carry over to the next on the same
  // socket.
  EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());
}

TEST_F(ChatEngine, OnlyTheChatsOwnerCanStopItsAnswer) {
  auto owner = AddUser();
  auto socket = OpenChat(owner, "chat-1");
  fake.Push(fake::Hang());
  socket->Send("hi");
  ASSERT_TRUE(fake.WaitForRequests(1));
  auto other = AddUser({.name = "mallory"});
  Login(other);  // the jar now carries the other user's cookie
  EXPECT_EQ(Get("/api/chat/stop?chat_id=chat-1").body, R"({"code":0,"data":"Success"})");
  // That something does not happen cannot be waited for, so the test allows a wrong cancellation
  // some time to close the upstream connection before it looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(fake.OpenConnections(), 1u) << "another user's stop must not cancel the prompt";
  // Puts the owner's cookie back into the jar. The prompt was sent under an earlier login, so the
  // stop has to find it by user and chat, not by session.
  Login(owner);
  EXPECT_EQ(Get("/api/chat/stop?chat_id=chat-1").body, R"({"code":0,"data":"Success"})");
  EXPECT_EQ(socket->ReadThroughEnd(), Frames{"end"});
}

TEST_F(ChatEngine, AStopDuringTheStreamKeepsThePartialAnswer) {
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-1");
  // At twenty a second, four hundred pieces last twenty seconds, so the stream cannot end by
  // itself before the stop arrives.
  fake.Push(fake::Stream({.pieces = std::vector<std::string>(400, "p"), .pieces_per_second = 20}));
  socket->Send("hi");
  EXPECT_EQ(socket->Read(4), (Frames{"start", "middle:p", "middle:p", "middle:p"}));
  EXPECT_EQ(Get("/api/chat/stop?chat_id=chat-1").body, R"({"code":0,"data":"Success"})");
  auto rest = socket->ReadThroughEnd();
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "end");
  // With the final "end" removed, the rest must be pieces alone: a stop adds no notice to the
  // answer.
  rest.pop_back();
  for (const auto& f : rest) EXPECT_EQ(f, "middle:p");
  std::string stored = "[";
  // Three pieces were read before the stop and the rest after it. The row must hold exactly what
  // the browser was shown: with two more pieces it is "[ppppp]".
  stored.append(3 + rest.size(), 'p');
  EXPECT_EQ(Replies("chat-1"), stored + "]");
  // A hundred pieces would be five seconds of streaming, far more than a stop needs to take
  // effect.
  EXPECT_LT(rest.size(), 100u);
  // The partial answer is charged like a whole one, unlike a stop before any text, which costs
  // nothing.
  EXPECT_EQ(Calls(user), 9);
  EXPECT_TRUE(fake.WaitForOpenConnections(0));
}

}  // namespace
