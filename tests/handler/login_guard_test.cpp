// The guards of the sign-ins and of registration over loopback HTTP against the test
// database: throttling that locks out the guesser and not the account's owner, the
// registration limit per address, the bounded hashing queue and the password cap.
#include <atomic>
#include <functional>
#include <thread>

#include "support/test_db.hpp"
#include "user_fixture.hpp"
#include "utils/login_throttle.hpp"
#include "utils/password.hpp"

namespace {

using usertest::Json;

const nlohmann::json kRefused{{"code", 1}, {"message", utils::kTooManyLoginAttempts}};
const nlohmann::json kBadParams{{"code", 1}, {"message", "非法参数或参数解析失败"}};

class LoginGuard : public usertest::UserApi {
 protected:
  nlohmann::json UserAt(const std::string& name, const std::string& password,
                        const std::string& ip) {
    testkit::CookieJar jar;
    return Json(Login(name, password, jar, From(ip)));
  }
  nlohmann::json AdminAt(const std::string& name, const std::string& password,
                         const std::string& ip) {
    testkit::CookieJar jar;
    return Json(Post("/api/admin/login", Body(name, password), jar, From(ip)));
  }
};

// The same rules for the users' login and the administrator's sign-in, each under its
// own names.
TEST_F(LoginGuard, StrangersCannotLockOutTheOwner) {
  ASSERT_EQ(Json(Register("victim_user", "password1"))["code"], 0);
  ASSERT_EQ(Json(Register("other_user", "password1"))["code"], 0);
  using Attempt =
      std::function<nlohmann::json(const std::string&, const std::string&, const std::string&)>;
  struct Endpoint {
    const char* label;
    Attempt at;
    std::string name, password;
    std::string net;  // this endpoint's addresses
  };
  const Endpoint endpoints[] = {
      {"user", [this](auto&... a) { return UserAt(a...); }, "victim_user", "password1", "10.7."},
      {"administrator", [this](auto&... a) { return AdminAt(a...); }, "admin", "s3cret", "10.8."},
  };
  for (const auto& e : endpoints) {
    SCOPED_TRACE(e.label);
    auto ip = [&](int a, int b) { return e.net + std::to_string(a) + "." + std::to_string(b); };
    const std::string home = ip(0, 1);
    // The owner signs in from home once: that address is known for the name from now on.
    ASSERT_EQ(e.at(e.name, e.password, home)["code"], 0);

    // A stranger's five failures refuse that stranger, even with the right password ...
    const std::string stranger = ip(0, 2);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(e.at(e.name, "wrong-pass", stranger)["message"], "用户名或密码错误") << i;
    EXPECT_EQ(e.at(e.name, e.password, stranger), kRefused);
    // ... and nobody else: the owner at home, the owner elsewhere, the stranger for others.
    EXPECT_EQ(e.at(e.name, e.password, home)["code"], 0);
    EXPECT_EQ(e.at(e.name, e.password, ip(0, 3))["code"], 0);
    EXPECT_NE(e.at("someone_else", "wrong-pass", stranger), kRefused);

    // Guessing spread over many addresses: past 50 failures (the stranger's five count)
    // the name opens only to the addresses it signed in from before.
    for (int i = 0; i < 45; ++i) EXPECT_NE(e.at(e.name, "wrong-pass", ip(1, i)), kRefused) << i;
    EXPECT_EQ(e.at(e.name, e.password, ip(2, 1))["code"], 0);  // 50 is not more than 50
    EXPECT_NE(e.at(e.name, "wrong-pass", ip(2, 2)), kRefused);
    EXPECT_EQ(e.at(e.name, e.password, ip(2, 3)), kRefused);
    EXPECT_EQ(e.at(e.name, e.password, home)["code"], 0);
    EXPECT_EQ(e.at(e.name, e.password, ip(0, 3))["code"], 0);  // signed in there above
  }
  // Other spellings that the database matches reach the same account and its standing.
  EXPECT_EQ(UserAt("VICTIM_USER", "password1", "10.7.3.1"), kRefused);
  EXPECT_EQ(UserAt("other_user", "password1", "10.7.3.1")["code"], 0);
}

TEST_F(LoginGuard, AnAddressSharedByManyUsers) {
  for (const char* name : {"shared_a", "shared_b", "shared_c"})
    ASSERT_EQ(Json(Register(name, "password1"))["code"], 0);
  const std::string office = "10.20.0.1";
  // One user's five failures refuse that user there, not the others behind the address.
  for (int i = 0; i < 5; ++i) EXPECT_NE(UserAt("shared_a", "wrong-pass", office), kRefused);
  EXPECT_EQ(UserAt("shared_a", "password1", office), kRefused);
  EXPECT_EQ(UserAt("shared_a", "password1", "10.20.0.2")["code"], 0);
  EXPECT_EQ(UserAt("shared_b", "password1", office)["code"], 0);
  // Past thirty failures across names the address may try only the names that signed in
  // there before: the guesser is stopped, the others behind it are not.
  for (int i = 0; i < 24; ++i)
    EXPECT_NE(UserAt("guess_" + std::to_string(i), "wrong-pass", office), kRefused) << i;
  EXPECT_EQ(UserAt("shared_c", "password1", office)["code"], 0);
  EXPECT_NE(UserAt("guess_x", "wrong-pass", office), kRefused);  // the thirtieth
  EXPECT_EQ(UserAt("guess_y", "wrong-pass", office), kRefused);
  EXPECT_EQ(UserAt("shared_c", "password1", office)["code"], 0);
  ASSERT_EQ(Json(Register("shared_d", "password1"))["code"], 0);
  EXPECT_EQ(UserAt("shared_d", "password1", office), kRefused) << "never signed in there";
  EXPECT_EQ(UserAt("shared_d", "password1", "10.20.0.2")["code"], 0);
}

TEST_F(LoginGuard, AnIpv6ClientCountsByItsSlash64) {
  ASSERT_EQ(Json(Register("v6_user", "password1"))["code"], 0);
  for (int i = 1; i <= 5; ++i)
    EXPECT_NE(UserAt("v6_user", "wrong-pass", "2001:db8:1:2::" + std::to_string(i)), kRefused);
  EXPECT_EQ(UserAt("v6_user", "password1", "2001:db8:1:2:ffff::9"), kRefused);
  EXPECT_EQ(UserAt("v6_user", "password1", "2001:db8:1:3::1")["code"], 0);
}

TEST_F(LoginGuard, AFloodOfFreshNamesLeavesTheVictimsCounter) {
  ASSERT_EQ(Json(Register("flood_victim", "password1"))["code"], 0);
  const std::string guesser = "10.30.0.1";
  for (int i = 0; i < 4; ++i) EXPECT_NE(UserAt("flood_victim", "wrong-pass", guesser), kRefused);
  // 10,000 failed logins with fresh names, each from an address of its own.
  constexpr int kFlood = 10000, kClients = 8;
  std::atomic<int> unexpected{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      testkit::HttpClient client(server->Port());
      for (int i = c; i < kFlood; i += kClients) {
        const std::string ip = "10." + std::to_string(40 + i / 65536) + "." +
                               std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        auto r = client.Send({"POST",
                              "/api/user/login",
                              {{"Content-Type", "application/json"}, {"X-Forwarded-For", ip}},
                              Body("fresh_" + std::to_string(i), "wrong-pass")});
        if (Json(r)["message"] != "用户名不存在") ++unexpected;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(unexpected, 0);
  // The fifth failure still refuses the guesser.
  EXPECT_NE(UserAt("flood_victim", "wrong-pass", guesser), kRefused);
  EXPECT_EQ(UserAt("flood_victim", "password1", guesser), kRefused);
  EXPECT_EQ(UserAt("flood_victim", "password1", "10.30.0.2")["code"], 0);
}

class RegistrationGuard : public LoginGuard {
 protected:
  RegistrationGuard() { server_config.Accounts.RegistrationsPerHour = 3; }
};

TEST_F(RegistrationGuard, EachAddressHasItsNumberPerHour) {
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(
        Json(Register("per_addr_" + std::to_string(i), "password1", From("10.50.0.1")))["code"], 0);
  EXPECT_EQ(Json(Register("per_addr_x", "password1", From("10.50.0.1"))), kRefused);
  // Refusals that cost no hashing are not counted; another address has its own number.
  EXPECT_EQ(Json(Register("per_addr_0", "password1", From("10.50.0.2")))["message"],
            "用户名已存在");
  EXPECT_EQ(Json(Register("per_addr_y", "password1", From("10.50.0.2")))["code"], 0);
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_users"), "4");
}

TEST_F(LoginGuard, PasswordsLongerThan1KiBAreBadParameters) {
  ASSERT_EQ(Json(Register("long_user", "password1"))["code"], 0);
  const std::string longest(utils::kMaxPasswordBytes, 'p'),
      too_long(utils::kMaxPasswordBytes + 1, 'p');
  EXPECT_EQ(Json(Register("long_user_2", too_long)), kBadParams);
  EXPECT_EQ(Json(Register("long_user_3", longest))["code"], 0);
  testkit::CookieJar jar;
  EXPECT_EQ(Json(Login("long_user_3", too_long, jar)), kBadParams);
  EXPECT_EQ(Json(Login("long_user_3", longest, jar))["code"], 0);
  EXPECT_EQ(Json(Post("/api/admin/login", Body("admin", too_long), jar)), kBadParams);
  // Refused before anything else: no failure was counted.
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_users WHERE username = 'long_user_2'"),
            "0");
}

TEST_F(LoginGuard, AFullHashingQueueAnswersBusyAtOnce) {
  // Registrations from addresses of their own, all at once: more than the queue holds.
  constexpr int kClients = 48;
  std::atomic<int> created{0}, busy{0}, other{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      auto answer = Json(Register("burst_" + std::to_string(i), std::string(1024, 'x'),
                                  From("10.60.0." + std::to_string(i))));
      if (answer["code"] == 0)
        ++created;
      else if (answer["message"] == utils::kServerBusy)
        ++busy;
      else
        ++other;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(other, 0);
  EXPECT_GT(busy, 0);
  EXPECT_GE(created, utils::kHashThreads);
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_users"), std::to_string(created.load()));
}

}  // namespace
