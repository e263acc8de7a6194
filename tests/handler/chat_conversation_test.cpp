// Truncation, search, export and import, and the chat's own model and instructions, over
// loopback HTTP against the test database.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "chat_records_fixture.hpp"
#include "text/utf8.hpp"

namespace {

using chattest::ChatRecords;
using chattest::Failed;
using chattest::kSuccess;
using nlohmann::json;

// Calls the truncate, search, export, import and update endpoints as two accounts, alice and bob,
// and checks the answers together with the rows and the chat context they leave. SetUp grants both
// accounts the same role and signs each into its own jar, so a test chooses who is acting by the
// jar it passes. Rows come either from direct inserts, where a test needs known chat ids, or from
// ImportChat, which goes through the import endpoint and returns the new id. Refusals are followed
// by counts that show nothing was written or removed.
const std::string kBad = Failed("非法参数或参数解析失败");

class Conversation : public ChatRecords {
 protected:
  void SetUp() override {
    ChatRecords::SetUp();
    if (IsSkipped()) return;
    alice = AddUser("alice");
    bob = AddUser("bob");
    role = AddRole("writer", "w.png");
    // Without a WHERE this grants the role to both accounts, so it has to come after both are
    // added. The export test relies on it: a chat imported without a role falls back to "writer".
    testdb::Exec(R"(UPDATE quillon_users SET chat_roles_json = '{"writer":1}')");
    alice_jar = Login(alice);
    bob_jar = Login(bob);
  }
  // Filters by user as well as chat, since two accounts can have rows under the same chat id. The
  // order by id makes an index the position of insertion.
  std::vector<uint64_t> RowIds(const std::string& chat_id, uint64_t user) {
    std::vector<uint64_t> ids;
    auto rows = Sync(
        db->Find<model::HistoryMessage>("chat_id = ? AND user_id = ?", {chat_id, user}, "id ASC"));
    for (const auto& row : rows.value()) ids.push_back(row.Id);
    return ids;
  }
  // Returns the raw answer, so that a refusal can be compared with kBad as text.
  std::string Truncate(const std::string& chat_id, uint64_t from, const testkit::CookieJar& jar) {
    return Post("/api/chat/truncate",
                R"({"chatId":")" + chat_id + R"(","fromId":)" + std::to_string(from) + "}", jar);
  }
  // Imports one chat of the given rows (type, content) for the jar's user; its new id.
  std::string ImportChat(const std::string& title,
                         const std::vector<std::pair<std::string, std::string>>& rows,
                         const testkit::CookieJar& jar) {
    // All rows get the same time, in seconds, which the search test expects back unchanged.
    json history = json::array();
    for (const auto& [type, content] : rows)
      history.push_back({{"type", type},
                         {"content", content},
                         {"tokens", 1},
                         {"model", ""},
                         {"created_at", 1'700'000'000}});
    // The extra braces around the chat make a list of one: nlohmann turns a list of pairs that
    // start with a string into an object, and other lists into an array. The chat_id "x" is not
    // kept; the answer gives the new one.
    json doc = {
        {"version", 1},
        {"chats",
         {{{"chat_id", "x"}, {"title", title}, {"role_key", "writer"}, {"history", history}}}}};
    auto answer = json::parse(Post("/api/chat/import", doc.dump(), jar));
    EXPECT_EQ(answer["code"], 0) << answer;
    return answer["data"]["chat_ids"][0];
  }
  json Search(const std::string& query, const testkit::CookieJar& jar, int page = 1,
              int page_size = 20) {
    json body = {{"query", query}, {"page", page}, {"pageSize", page_size}};
    return json::parse(Post("/api/chat/search", body.dump(), jar));
  }

  uint64_t alice = 0, bob = 0, role = 0;
  testkit::CookieJar alice_jar, bob_jar;
};

TEST_F(Conversation, TruncateRemovesTheRowsFromOneOnAndAnswersTheRest) {
  AddChat("c1", alice, role, "mine");
  // The first letter of the content chooses the type, so p1 and p2 are prompts and r1 and r2
  // replies.
  for (const char* content : {"p1", "r1", "p2", "r2"})
    AddHistory("c1", alice, content[0] == 'p' ? "prompt" : "reply", content);
  // Both rows are inserted after alice's four and so have higher ids. A removal that went by id
  // alone, without the chat and the user, would take them too.
  AddHistory("c1", bob, "prompt", "bob's row under the same chat id");
  AddHistory("c2", alice, "prompt", "another chat");
  const auto ids = RowIds("c1", alice);
  // Gives the chat a context, so that the test can see it survive the refusals and go with the
  // real truncation.
  SetContext(alice, "c1");

  // Rows of another chat, of another user, and unknown rows: nothing removed.
  for (uint64_t from : {RowIds("c1", bob)[0], RowIds("c2", alice)[0], uint64_t{999999}})
    EXPECT_EQ(Truncate("c1", from, alice_jar), kBad) << from;
  // Bob has a row of his own under c1, so the refusal rests on whose row fromId names, not on the
  // chat id.
  EXPECT_EQ(Truncate("c1", ids[2], bob_jar), kBad) << "bob's login, alice's row";
  // No body, no members, fromId missing, fromId as text, and an empty chatId.
  for (const char* body : {"", "{}", R"({"chatId":"c1"})", R"({"chatId":"c1","fromId":"3"})",
                           R"({"chatId":"","fromId":3})"})
    EXPECT_EQ(Post("/api/chat/truncate", body, alice_jar), kBad) << body;
  // Alice's four rows, bob's one and the one in c2.
  EXPECT_EQ(Count("quillon_chat_history", "TRUE"), 6);
  EXPECT_TRUE(HasContext(alice, "c1"));

  // ids[2] is p2, so p2 and r2 go, while p1 and r1 stay and are returned.
  auto left = json::parse(Truncate("c1", ids[2], alice_jar));
  ASSERT_EQ(left["code"], 0) << left;
  ASSERT_EQ(left["data"].size(), 2u);
  EXPECT_EQ(left["data"][0]["id"], ids[0]);
  EXPECT_EQ(left["data"][1]["content"], "r1");
  EXPECT_EQ(left["data"][1]["model"], "");
  EXPECT_EQ(RowIds("c1", alice), (std::vector<uint64_t>{ids[0], ids[1]}));
  EXPECT_EQ(RowIds("c1", bob).size(), 1u);
  EXPECT_EQ(RowIds("c2", alice).size(), 1u);
  EXPECT_FALSE(HasContext(alice, "c1")) << "the context is rebuilt from what is left";
}

TEST_F(Conversation, SearchFindsChineseSubstringsAndEnglishWordsOfTheUserOnly) {
  const std::string c1 = ImportChat("Weekly plan",
                                    {{"prompt", "如何用 C++ 写一个聊天服务器？"},
                                     {"reply", "首先需要一个事件循环，然后处理 WebSocket 连接。"}},
                                    alice_jar);
  const std::string c2 =
      ImportChat("服务器部署", {{"prompt", "Deploy the configuration now"}}, alice_jar);
  ImportChat("bob", {{"prompt", "聊天服务器 configuration of bob"}}, bob_jar);

  // Reduces each hit to its type and the first four characters of its chat id, in the order
  // answered, so that a case checks the ranking as well as the matches.
  auto hits = [&](const std::string& query) {
    std::vector<std::string> out;
    const json found = Search(query, alice_jar);
    for (const auto& hit : found["data"]["items"])
      out.push_back(std::string(hit["type"]) + ":" + std::string(hit["chat_id"]).substr(0, 4));
    return out;
  };
  const std::string t1 = c1.substr(0, 4), t2 = c2.substr(0, 4);
  struct Case {
    std::string query;
    std::vector<std::string> hits;
  };
  // Titles come ahead of rows: 服务器 gives the title of c2 and then the prompt of c1. Chinese is
  // found anywhere in a run of characters, down to a single one, while "config" finds
  // "configuration" from its start and several words must stand in the order typed.
  for (const auto& c : std::vector<Case>{
           {"聊天服务", {"prompt:" + t1}},  // inside a run of Chinese
           {"服务器", {"title:" + t2, "prompt:" + t1}},
           {"循", {"reply:" + t1}},           // one character
           {"websocket", {"reply:" + t1}},    // letter case ignored
           {"config", {"prompt:" + t2}},      // the start of a word
           {"deploy the", {"prompt:" + t2}},  // a phrase as typed
           {"the deploy", {}},                // the same words, not as typed
           {"weekly", {"title:" + t1}},
           {"bob", {}},  // another user's rows
           {"100%", {}},
           {"？", {}},  // nothing to look up in the index
       }) {
    EXPECT_EQ(hits(c.query), c.hits) << c.query;
  }

  // The two hits for 服务器, one to a page: the title comes first, so the second page holds the
  // prompt of c1.
  auto page = Search("服务器", alice_jar, 1, 1)["data"];
  EXPECT_EQ(page["total"], 2);
  EXPECT_EQ(page["total_page"], 2);
  EXPECT_EQ(page["page_size"], 1);
  auto second = Search("服务器", alice_jar, 2, 1)["data"];
  ASSERT_EQ(second["items"].size(), 1u);
  const auto& hit = second["items"][0];
  EXPECT_EQ(hit["title"], "Weekly plan");
  // A short text is given whole, with no ellipsis at either end.
  EXPECT_EQ(hit["snippet"], "如何用 C++ 写一个聊天服务器？");
  EXPECT_GT(hit["id"].get<uint64_t>(), 0u);
  EXPECT_EQ(hit["created_at"], 1'700'000'000);

  // The entry that starts with a brace is sent as the whole body, to give query a number; the
  // others are wrapped as the query text. Empty, blank and 201 characters are refused.
  for (const std::string& bad :
       {std::string(""), std::string("   "), std::string(201, 'a'), std::string("{\"query\":1}")}) {
    const std::string body = bad.starts_with("{") ? bad : json{{"query", bad}}.dump();
    EXPECT_EQ(Post("/api/chat/search", body, alice_jar), kBad) << bad;
  }
  // 200 characters is the longest query accepted, though it finds nothing.
  EXPECT_EQ(Search(std::string(200, 'a'), alice_jar)["code"], 0);
}

// Every page tells the count of all hits, titles first and rows newest first, wherever the
// page falls: in the titles, across both, in the rows, past the last hit.
TEST_F(Conversation, SearchPagesCountEveryHitWhereverThePageFalls) {
  // Matches by its title alone. With the two rows of c1 and the one of c2 that makes four hits,
  // and bob's row must not raise the total.
  ImportChat("Invoice list", {{"prompt", "nothing here"}}, alice_jar);
  const std::string c1 =
      ImportChat("one", {{"prompt", "invoice one"}, {"reply", "invoice two"}}, alice_jar);
  const std::string c2 = ImportChat("two", {{"prompt", "invoice three"}}, alice_jar);
  ImportChat("bob", {{"prompt", "invoice of bob"}}, bob_jar);
  struct Case {
    int page, page_size;
    std::vector<std::string> snippets;  // a title hit by its title
  };
  // One title hit comes before three row hits. Page 1 of two spans both kinds. Page 2 of two skips
  // the title and "invoice three"; page 2 of three skips "invoice two" as well, leaving one. Page
  // 3 of two would start at the fifth hit, so it is empty.
  for (const auto& c : std::vector<Case>{
           {1, 10, {"Invoice list", "invoice three", "invoice two", "invoice one"}},
           {1, 1, {"Invoice list"}},
           {1, 2, {"Invoice list", "invoice three"}},
           {2, 2, {"invoice two", "invoice one"}},
           {2, 3, {"invoice one"}},
           {3, 2, {}},
           {9, 1, {}},
       }) {
    const json data = Search("invoice", alice_jar, c.page, c.page_size)["data"];
    std::vector<std::string> snippets;
    for (const auto& hit : data["items"]) snippets.push_back(hit["snippet"]);
    EXPECT_EQ(snippets, c.snippets) << c.page << "/" << c.page_size;
    // The total stays 4 on empty pages too, so it cannot be taken from the rows a page returned.
    EXPECT_EQ(data["total"], 4) << c.page << "/" << c.page_size;
  }
  // The first hit here is "invoice two", the reply in c1: a row hit carries the title of its chat.
  const json rows = Search("invoice", alice_jar, 2, 2)["data"]["items"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["chat_id"], c1);
  EXPECT_EQ(rows[0]["title"], "one");
  EXPECT_EQ(rows[0]["type"], "reply");

  // A row whose chat entry is gone is still found, without a title.
  testdb::Exec("DELETE FROM quillon_chat_items WHERE chat_id = '" + c2 + "'");
  const json orphan = Search("three", alice_jar)["data"];
  ASSERT_EQ(orphan["items"].size(), 1u);
  EXPECT_EQ(orphan["items"][0]["chat_id"], c2);
  EXPECT_EQ(orphan["items"][0]["title"], "");
  EXPECT_EQ(orphan["total"], 1);
}

TEST_F(Conversation, SearchSnippetIsPlainTextAroundTheMatch) {
  // 200 characters on each side of the match, more than a snippet holds, so it must be cut at both
  // ends.
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "前文";
  long_text += "\n\n关键词 here\n";
  for (int i = 0; i < 100; ++i) long_text += "后文";
  ImportChat("t", {{"reply", long_text}}, alice_jar);
  const std::string snippet = Search("关键词", alice_jar)["data"]["items"][0]["snippet"];
  EXPECT_THAT(snippet, ::testing::StartsWith("…前文"));
  // The two line breaks before the match and the one after it each come out as a single space.
  EXPECT_THAT(snippet, ::testing::HasSubstr("前文 关键词 here 后文"));
  EXPECT_THAT(snippet, ::testing::EndsWith("…"));
  // The limit is in characters, not bytes: a Chinese character takes three bytes in UTF-8, so 160
  // of them would be 480 bytes.
  EXPECT_LE(utf8::Count(snippet), 160u);
}

TEST_F(Conversation, ExportThenImportGivesTheSameRows) {
  AddChat("c1", alice, role, "第一个");
  // Has no WHERE because c1 is the only chat so far; c2 has to be added later so that it keeps its
  // own model and instructions.
  testdb::Exec("UPDATE quillon_chat_items SET instructions = 'Be brief.', model = 'gpt-4'");
  // Times are given here in milliseconds and exported in seconds: 1,700,000,000,000 comes out as
  // 1700000000.
  AddHistory("c1", alice, "prompt", "你好 \"quoted\"\nline", 1'700'000'000'000);
  AddHistory("c1", alice, "reply", "hello", 1'700'000'100'000);
  testdb::Exec("UPDATE quillon_chat_history SET model = 'gpt-4' WHERE type = 'reply'");
  AddChat("c2", alice, 0, "no role");
  AddHistory("c2", alice, "prompt", "lonely");
  AddChat("b1", bob, role, "bob's");
  AddHistory("b1", bob, "prompt", "not alice's");

  auto one =
      testkit::Get(server->Port(), "/api/chat/export?chatId=c1&format=json", alice_jar.With());
  EXPECT_EQ(one.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(one.Header("Content-Disposition"), "attachment; filename=\"chat-c1.json\"");
  // Compared as parsed JSON, so the order of members does not matter. The token counts here equal
  // the byte lengths: 你好 is 6 bytes and the rest of the prompt 14, which makes 20.
  EXPECT_EQ(json::parse(one.body),
            json::parse(R"({"version":1,"chats":[{"chat_id":"c1","title":"第一个",)"
                        R"("role_key":"writer","role_name":"writer","model":"gpt-4",)"
                        R"("instructions":"Be brief.","history":[)"
                        R"({"type":"prompt","content":"你好 \"quoted\"\nline","tokens":20,)"
                        R"("model":"","created_at":1700000000},)"
                        R"({"type":"reply","content":"hello","tokens":5,"model":"gpt-4",)"
                        R"("created_at":1700000100}]}]})"));

  // Without a chatId the JSON export holds all of the user's chats.
  auto all = testkit::Get(server->Port(), "/api/chat/export?format=json", alice_jar.With());
  auto doc = json::parse(all.body);
  ASSERT_EQ(doc["chats"].size(), 2u) << "alice's chats only";
  // The exported text is posted unchanged, which shows that import accepts what export writes.
  auto imported = json::parse(Post("/api/chat/import", all.body, bob_jar));
  ASSERT_EQ(imported["code"], 0) << imported;
  ASSERT_EQ(imported["data"]["chat_ids"].size(), 2u);
  // Imported chats get new ids, 32 characters long and from a set that needs no escaping in a URL.
  for (const auto& id : imported["data"]["chat_ids"]) {
    const std::string chat_id = id;
    EXPECT_EQ(chat_id.size(), 32u);
    EXPECT_EQ(chat_id.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  // Bob's export of the new chats is Alice's, but for the chat ids.
  auto again = json::parse(
      testkit::Get(server->Port(), "/api/chat/export?format=json", bob_jar.With()).body);
  // Bob's own chat and the two imported ones.
  ASSERT_EQ(again["chats"].size(), 3u);
  again["chats"].erase(0);  // bob's own b1
  for (size_t i = 0; i < 2; ++i) {
    // Import returns the ids in the order of the document. They are checked first and then
    // overwritten with alice's, so that the two documents can be compared whole.
    EXPECT_EQ(again["chats"][i]["chat_id"], imported["data"]["chat_ids"][i]);
    again["chats"][i]["chat_id"] = doc["chats"][i]["chat_id"];
  }
  // The chat without a role gets bob's first granted one.
  doc["chats"][1]["role_key"] = doc["chats"][1]["role_name"] = "writer";
  EXPECT_EQ(again, doc);
  // Two rows in c1 and one in c2, as before the import.
  EXPECT_EQ(Count("quillon_chat_history", "user_id = " + std::to_string(alice)), 3)
      << "nothing of alice's touched";

  auto md =
      testkit::Get(server->Port(), "/api/chat/export?chatId=c1&format=markdown", alice_jar.With());
  EXPECT_EQ(md.Header("Content-Type"), "text/markdown; charset=utf-8");
  EXPECT_EQ(md.Header("Content-Disposition"), "attachment; filename=\"chat-c1.md\"");
  // The heading of an answer names its model, while a prompt's has none, and the line break inside
  // the prompt is kept.
  EXPECT_EQ(md.body,
            "# 第一个\n\nRole: writer\n\nInstructions:\n\nBe brief.\n\n## User\n\n你好 "
            "\"quoted\"\nline\n\n## Assistant (gpt-4)\n\nhello\n\n");

  const std::string no_chat = Failed("会话不存在");
  // Another user's chat and an unknown one get the same answer, so it does not tell whether the id
  // exists.
  for (const char* target :
       {"/api/chat/export?chatId=b1&format=json", "/api/chat/export?chatId=nope&format=markdown"})
    EXPECT_EQ(Get(target, alice_jar), no_chat) << target;
  // A missing format, Markdown without a chatId, and a format that is not known. Markdown is
  // written for one chat at a time, unlike JSON.
  for (const char* target : {"/api/chat/export?chatId=c1", "/api/chat/export?format=markdown",
                             "/api/chat/export?chatId=c1&format=html"})
    EXPECT_EQ(Get(target, alice_jar), kBad) << target;
}

TEST_F(Conversation, ABadDocumentCreatesNothing) {
  // Wraps the rows in an otherwise valid document, so that the row under test is the one thing
  // wrong with it.
  auto chat = [](const std::string& history) {
    return R"({"version":1,"chats":[{"chat_id":"a","title":"ok","history":[)" + history + "]}]}";
  };
  // Type and content are enough for a row; tokens, model and created_at may be left out.
  const std::string good_row = R"({"type":"prompt","content":"fine"})";
  std::string many_chats = R"({"version":1,"chats":[)";
  // Each chat here is valid by itself, so it is the number of them that is refused. The same holds
  // for the rows below.
  for (int i = 0; i < 201; ++i) many_chats += std::string(i ? "," : "") + R"({"title":"t"})";
  many_chats += "]}";
  std::string many_rows;
  for (int i = 0; i < 10'001; ++i) many_rows += (i ? "," : "") + good_row;
  struct Case {
    const char* name;
    std::string body;
  };
  // In the case with good rows first, an import that wrote rows as it read them would leave two
  // behind, which the counts after the loop would catch.
  for (const auto& c : std::vector<Case>{
           {"not JSON", "{"},
           {"no version", R"({"chats":[{"title":"t"}]})"},
           {"version 2", R"({"version":2,"chats":[{"title":"t"}]})"},
           {"no chats", R"({"version":1,"chats":[]})"},
           {"chats not a list", R"({"version":1,"chats":{}})"},
           {"title a number", R"({"version":1,"chats":[{"title":5}]})"},
           {"tokens a text", chat(R"({"type":"prompt","content":"x","tokens":"5"})")},
           {"negative tokens", chat(R"({"type":"prompt","content":"x","tokens":-1})")},
           {"unknown type", chat(R"({"type":"system","content":"x"})")},
           {"time past 9999",
            chat(R"({"type":"reply","content":"x","created_at":100000000000000})")},
           {"a bad row after good ones", chat(good_row + "," + good_row + R"(,{"type":1})")},
           {"201 chats", many_chats},
           {"10001 rows", chat(many_rows)},
           {"instructions over 16 KiB", R"({"version":1,"chats":[{"instructions":")" +
                                            std::string(16 * 1024 + 1, 'i') + R"("}]})"},
       }) {
    EXPECT_EQ(Post("/api/chat/import", c.body, alice_jar), kBad) << c.name;
  }
  EXPECT_EQ(Count("quillon_chat_items", "TRUE"), 0);
  EXPECT_EQ(Count("quillon_chat_history", "TRUE"), 0);

  // A failure inside the transaction leaves nothing either.
  auto refused = chattest::Undo(
      "CREATE TRIGGER refuse_it BEFORE INSERT ON quillon_chat_history FOR EACH ROW BEGIN IF "
      "NEW.content = 'boom' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; "
      "END",
      "DROP TRIGGER refuse_it");
  // The answer is the one for a failed save and not kBad: the document was accepted, and the error
  // came from the database. The empty tables below then show that the chat and the first row were
  // rolled back.
  EXPECT_EQ(
      Post("/api/chat/import", chat(good_row + R"(,{"type":"reply","content":"boom"})"), alice_jar),
      Failed("保存数据失败"));
  EXPECT_EQ(Count("quillon_chat_items", "TRUE"), 0);
  EXPECT_EQ(Count("quillon_chat_history", "TRUE"), 0);
}

TEST_F(Conversation, ALargeDocumentIsTakenUpTo8MiB) {
  // 1 MiB a row, so the three rows make a document a little over 3 MiB.
  const std::string content(1 << 20, 'x');
  json history = json::array();
  for (int i = 0; i < 3; ++i) history.push_back({{"type", "prompt"}, {"content", content}});
  json doc = {{"version", 1}, {"chats", {{{"title", "big"}, {"history", history}}}}};
  auto answer = json::parse(Post("/api/chat/import", doc.dump(), alice_jar));
  EXPECT_EQ(answer["code"], 0) << "3 MiB";
  // Past the cap the server answers before reading it.
  doc["chats"][0]["history"][0]["content"] = std::string(8 << 20, 'x');
  // One row now holds 8 MiB and the other two 1 MiB each, so the body is about 10 MiB, past the
  // cap. Either outcome passes: a 413 that could be read, or a connection closed while sending.
  try {
    auto too_big = testkit::Fetch(
        server->Port(), {"POST", "/api/chat/import",
                         alice_jar.With({{"Content-Type", "application/json"}}), doc.dump()});
    EXPECT_EQ(too_big.status, 413);
  } catch (const std::exception& e) {
    // The answer and the close can come while the body is still being sent.
    EXPECT_STREQ(e.what(), "Broken pipe [system:32]");
  }
  // The one chat is from the 3 MiB document; the refused one added none.
  EXPECT_EQ(Count("quillon_chat_items", "TRUE"), 1);
}

TEST_F(Conversation, UpdateChangesOnlyTheMembersPresent) {
  const uint64_t id = AddChat("c1", alice, role, "title");
  const std::string item = std::to_string(id);
  SetContext(alice, "c1");
  EXPECT_EQ(Post("/api/chat/update", R"({"id":)" + item + R"(,"title":"renamed"})", alice_jar),
            kSuccess);
  EXPECT_TRUE(HasContext(alice, "c1")) << "a title leaves the context";
  EXPECT_EQ(Post("/api/chat/update", R"({"id":)" + item + R"(,"model":"gpt-4"})", alice_jar),
            kSuccess);
  EXPECT_EQ(
      Post("/api/chat/update", R"({"id":)" + item + R"(,"instructions":"Be brief."})", alice_jar),
      kSuccess);
  EXPECT_FALSE(HasContext(alice, "c1")) << "instructions drop the context";
  // The title set by the first request is still there, so the later ones wrote just the member
  // they named.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', title, model, instructions) FROM quillon_chat_items"),
            "renamed|gpt-4|Be brief.");
  auto listed = json::parse(Get("/api/chat/list?user_id=" + std::to_string(alice), alice_jar));
  EXPECT_EQ(listed["data"][0]["instructions"], "Be brief.");

  // A model that is not offered, an empty model, instructions one byte over 16 KiB, and a model
  // given as a number. An empty model is refused, while empty instructions are accepted below.
  for (const std::string& bad :
       {R"({"id":)" + item + R"(,"model":"gpt-5"})", R"({"id":)" + item + R"(,"model":""})",
        R"({"id":)" + item + R"(,"instructions":")" + std::string(16 * 1024 + 1, 'i') + "\"}",
        R"({"id":)" + item + R"(,"model":4})"})
    EXPECT_EQ(Post("/api/chat/update", bad, alice_jar), kBad) << bad.substr(0, 40);
  // The model is a valid one, so the refusal comes from the chat not being bob's.
  EXPECT_EQ(Post("/api/chat/update", R"({"id":)" + item + R"(,"model":"gpt-4-32k"})", bob_jar),
            Failed("会话不存在"));
  EXPECT_EQ(Post("/api/chat/update", R"({"id":)" + item + R"(,"title":"bob's"})", bob_jar),
            kSuccess)
      << "a title-only body answers as before, changing nothing of another user's";
  EXPECT_EQ(Post("/api/chat/update", R"({"id":)" + item + R"(,"instructions":""})", alice_jar),
            kSuccess);
  // CONCAT_WS leaves out NULLs but keeps empty strings, so the bar at the end shows that the
  // instructions are stored as an empty text and not as NULL. The title also shows that bob's
  // request changed nothing.
  EXPECT_EQ(Scalar("SELECT CONCAT_WS('|', title, model, instructions) FROM quillon_chat_items"),
            "renamed|gpt-4|");
}

}  // namespace
