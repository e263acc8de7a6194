// History rows of an earlier version get their search tokens once.
#include "store/mysql/search_backfill.hpp"

#include <gtest/gtest.h>

#include "support/test_db.hpp"
#include "text/search_tokens.hpp"

namespace {

using SearchBackfill = DbTest;

TEST_F(SearchBackfill, EarlierRowsGetTheirTokensOnce) {
  // The three rows leave search_text out, like rows written before they had tokens; the checks
  // below rely on these getting ids 1 to 3 and the next insert id 4.
  testdb::Exec(
      "INSERT INTO quillon_chat_history (chat_id, user_id, type, content) VALUES "
      "('c', 7, 'prompt', '旧的问题 old'), ('c', 7, 'reply', ''), ('d', 8, 'prompt', 'x')");
  testdb::Exec(
      "INSERT INTO quillon_chat_history (chat_id, user_id, type, content, search_text) VALUES "
      "('e', 9, 'prompt', 'new', 'u9wnew')");
  // A count of three means the reply with empty content, id 2, is among them although its tokens
  // come out empty, and the row that already has tokens is not.
  EXPECT_EQ(Sync(store::BackfillSearchText(*db)).value(), 3);
  EXPECT_EQ(testdb::Scalar("SELECT search_text FROM quillon_chat_history WHERE id = 1"),
            search_text::IndexText(7, "旧的问题 old"));
  EXPECT_EQ(testdb::Scalar("SELECT search_text FROM quillon_chat_history WHERE id = 2"), "");
  EXPECT_EQ(testdb::Scalar("SELECT search_text FROM quillon_chat_history WHERE id = 4"),
            "u9wnew");
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_history WHERE MATCH(search_text) "
                           "AGAINST('" +
                           search_text::MatchExpression(7, "问题") + "' IN BOOLEAN MODE)"),
            "1");
  // Done once: a later start reads the marker and nothing else.
  testdb::Exec("UPDATE quillon_chat_history SET search_text = '' WHERE id = 3");
  // Row 3 is blank again, so a second scan for missing tokens would count 1 here.
  EXPECT_EQ(Sync(store::BackfillSearchText(*db)).value(), 0);
  EXPECT_EQ(testdb::Scalar("SELECT search_text FROM quillon_chat_history WHERE id = 3"), "");
}

}  // namespace
