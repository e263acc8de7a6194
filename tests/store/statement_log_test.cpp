// The layer's own log on standard output.
#include "store/model/records.hpp"
#include "support/test_db.hpp"

namespace {

using StatementLogTest = DbTest;

// Output is captured separately for each case, so what one statement logs cannot satisfy or spoil
// the checks of another.
TEST_F(StatementLogTest, FailedMissingAndSlowStatementsAreLoggedOthersNot) {
  model::User u;
  u.Username = "kate";
  // Both passwords in this test contain the word "secret", which is what the last check of the
  // loop searches for to catch a bound value in the log.
  u.Password = "secret-digest";
  ASSERT_TRUE(Sync(db->Create(u)));
  struct Case {
    std::string_view what;
    std::function<void()> run;
    std::vector<std::string_view> logged;  // empty: nothing at all
  };
  // The table holds one user throughout, since the duplicate insert fails. SLEEP(0.25) therefore
  // runs for one row and takes about 250 ms, just over the 200 ms limit.
  const Case cases[] = {
      {"ordinary read", [&] { (void)Sync(db->FirstById<model::User>(u.Id)); }, {}},
      {"ordinary write",
       [&] { (void)Sync(db->UpdateColumn<model::User>("id = ?", {u.Id}, "calls", int64_t{3})); },
       {}},
      {"missing first row",
       [&] { (void)Sync(db->First<model::User>("username = ?", {"nobody"})); },
       {"\tWARN\t", "statement_log_test.cpp:", "record not found", "[rows:0]",
        "SELECT `id`,`created_at`", "FROM `quillon_users` WHERE username = ?", "ms]"}},
      {"failed statement",
       [&] {
         // The same Username as the stored user makes the server refuse the insert.
         model::User dup;
         dup.Username = "kate";
         dup.Password = "another-secret";
         (void)Sync(db->Create(dup));
       },
       {"\tWARN\t", "Duplicate entry", "INSERT INTO `quillon_users`"}},
      {"slow statement",
       [&] { (void)Sync(db->Count<model::User>("SLEEP(?) = 0", {0.25})); },
       {"\tWARN\t", "SLOW SQL >= 200ms", "[rows:1]",
        "SELECT COUNT(*) FROM `quillon_users` WHERE SLEEP(?) = 0"}},
      {"refused statement",
       [&] { (void)Sync(db->Delete<model::User>("", {})); },
       {"\tWARN\t", "no condition"}},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    c.run();
    std::string out = testing::internal::GetCapturedStdout();
    if (c.logged.empty()) {
      EXPECT_EQ(out, "") << c.what;
      continue;
    }
    // One newline means one entry per statement, so a failure that was also reported a second time
    // would be caught here.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.what << ": " << out;
    for (auto part : c.logged)
      EXPECT_NE(out.find(part), std::string::npos) << c.what << ": " << out;
    EXPECT_EQ(out.find("secret"), std::string::npos) << "values are not logged: " << out;
  }
}

}  // namespace
