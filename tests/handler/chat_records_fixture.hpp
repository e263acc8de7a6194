/*
 * Starts the chat routes on a loopback server over the test database and gives each test the means
 * to fill that database and break it on purpose. SetUp builds the handler stack, registers the
 * chat routes on it and adds a login route; a test then inserts rows, calls Login for a cookie jar
 * and passes that jar to Get or Post, which return only the response body. Stored chat contexts
 * live in the server rather than in tables, so they are set and checked through the server object.
 * Undo, Hidden and Refusing cause database failures that last as long as the returned object.
 */
#pragma once
// The chat routes on a loopback server over the test database, with a test-only login
// route and helpers that put users, roles, chats and history rows in place.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "handler/chat_handler.hpp"
#include "handler/login_user.hpp"
#include "handler/param.hpp"
#include "handler/resp.hpp"
#include "handler/routes.hpp"
#include "store/model/records.hpp"
#include "support/chat_stack.hpp"
#include "support/http_client.hpp"
#include "support/test_db.hpp"
#include "support/test_server.hpp"

namespace chattest {

// Runs an undo statement when the test ends, however it ends.
class Undo {
 public:
  // The apply statement runs in the constructor body, so if it throws there is no object, the
  // destructor never runs and no undo is attempted for a change that did not happen.
  Undo(std::string apply, std::string undo) : undo_(std::move(undo)) { testdb::Exec(apply); }
  ~Undo() {
    // An exception leaving a destructor would terminate the whole test program, so a failed undo
    // is turned into an ordinary test failure.
    try {
      testdb::Exec(undo_);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "undo failed: " << e.what();
    }
  }
  // A copy would run the undo statement a second time. Returning by value from Hidden and Refusing
  // still works, because the object is constructed directly in the caller's variable.
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;

 private:
  std::string undo_;
};

// A table that cannot be read or written while this lives.
inline Undo Hidden(const std::string& table) {
  // Hiding `t` renames it to `t_away`, so statements naming `t` fail until the rename is reversed.
  // Keep the result in a named variable: a discarded temporary would bring the table back at once.
  return Undo("RENAME TABLE `" + table + "` TO `" + table + "_away`",
              "RENAME TABLE `" + table + "_away` TO `" + table + "`");
}

// Refuses `event` (UPDATE or DELETE) on rows of `table` matching `row_condition` (on OLD).
inline Undo Refusing(const std::string& table, const std::string& event,
                     const std::string& row_condition = "TRUE") {
  // The trigger name is fixed, so two of these cannot be alive together in one schema. The
  // signalled error makes the whole statement fail, not just the row that matched.
  return Undo("CREATE TRIGGER refuse_it BEFORE " + event + " ON `" + table +
                  "` FOR EACH ROW BEGIN IF " + row_condition +
                  " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by test'; "
                  "END IF; END",
              "DROP TRIGGER refuse_it");
}

// Bodies are compared as exact text, so key order and spacing matter here. Failed does not escape
// its message, which therefore must not contain quotes or backslashes.
inline const std::string kNotAuth = R"({"code":400,"message":"Not Authorized"})";
inline const std::string kSuccess = R"({"code":0,"data":"Success"})";
inline std::string Failed(const std::string& message) {
  return R"({"code":1,"message":")" + message + R"("})";
}

class ChatRecords : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked again
    // before the database is used.
    if (IsSkipped()) return;
    server = std::make_unique<testkit::TestServer>(false, [this](core::AppServer& app) {
      // The stack must be filled before the routes are registered, because they are given a
      // reference to it.
      handler = testkit::NewChatStack(app, db);
      handler::RegisterChatRoutes(app.Engine, *handler);
      app.Engine.Group("/api/user/")
          .POST("login", [](http::Context& c) -> boost::asio::awaitable<void> {
            // A missing id becomes 0.
            auto id = static_cast<uint64_t>(param::GetInt(c, "id", 0));
            if (auto saved = handler::SetLoginUser(c, id); !saved) {
              resp::ERROR(c, saved.error());
              co_return;
            }
            resp::SUCCESS(c);
          });
    });
  }

  testkit::CookieJar Login(uint64_t user_id) {
    testkit::CookieJar jar;
    auto r =
        testkit::Fetch(server->Port(), {"POST", "/api/user/login?id=" + std::to_string(user_id)});
    EXPECT_EQ(r.body, R"({"code":0})");
    jar.Take(r);
    return jar;
  }
  std::string Get(const std::string& target, const testkit::CookieJar& jar) {
    return testkit::Get(server->Port(), target, jar.With()).body;
  }
  std::string Post(const std::string& target, std::string body, const testkit::CookieJar& jar) {
    return testkit::Fetch(
               server->Port(),
               {"POST", target, jar.With({{"Content-Type", "application/json"}}), std::move(body)})
        .body;
  }

  uint64_t AddUser(const std::string& name) {
    model::User u;
    u.Username = name;
    u.Status = true;
    // The row's id is read from the record after Create, so callers get the id that the database
    // handed out.
    EXPECT_TRUE(Sync(db->Create(u)));
    return u.Id;
  }
  uint64_t AddRole(const std::string& key, const std::string& icon) {
    model::ChatRole r;
    r.Key = key;
    r.Name = key;
    r.Icon = icon;
    r.Enable = true;
    EXPECT_TRUE(Sync(db->Create(r)));
    return r.Id;
  }
  uint64_t AddChat(const std::string& chat_id, uint64_t user, uint64_t role,
                   const std::string& title) {
    model::ChatItem c;
    c.ChatId = chat_id;
    c.UserId = user;
    c.RoleId = role;
    c.Model = "gpt-3.5-turbo";
    c.Title = title;
    EXPECT_TRUE(Sync(db->Create(c)));
    return c.Id;
  }
  // A prompt or reply written at `at` (milliseconds since 1970) and changed 5 s later.
  void AddHistory(const std::string& chat_id, uint64_t user, const std::string& type,
                  const std::string& content, int64_t at_ms = 1'700'000'000'250) {
    model::HistoryMessage m;
    m.ChatId = chat_id;
    m.UserId = user;
    m.RoleId = 1;
    m.Type = type;
    m.Icon = "icon.png";
    // This is the length in bytes, not a real token count: "hi" gives 2, and one Chinese character
    // in UTF-8 gives 3.
    m.Tokens = static_cast<int64_t>(content.size());
    m.Content = content;
    // The default carries 250 ms, so the row is created at 1700000000.250 and updated at
    // 1700000005.250.
    m.CreatedAt = model::Time{std::chrono::milliseconds(at_ms)};
    m.UpdatedAt = model::Time{std::chrono::milliseconds(at_ms + 5000)};
    EXPECT_TRUE(Sync(db->Create(m)));
  }
  std::string Scalar(const std::string& sql) { return testdb::Scalar(sql); }
  int Count(const std::string& table, const std::string& where) {
    return std::stoi(testdb::Scalar("SELECT COUNT(*) FROM `" + table + "` WHERE " + where));
  }
  void SetContext(uint64_t user, const std::string& chat_id) {
    // Contexts are keyed by user and chat id together, so two users can each hold one under the
    // same chat id.
    server->StoreContext({user, chat_id}, {{"user", "hello " + chat_id}});
  }
  bool HasContext(uint64_t user, const std::string& chat_id) {
    return server->FindContext({user, chat_id}).has_value();
  }

  // Members are destroyed in reverse order, so the server goes before the handler stack its routes
  // refer to. Swapping these two declarations would break that.
  testkit::ChatStack handler;
  std::unique_ptr<testkit::TestServer> server;
};

}  // namespace chattest
