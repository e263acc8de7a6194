// The account endpoints while the database cannot be reached: the test server talks to
// the test database through a relay that the test cuts and restores.
#include "handler/login_user.hpp"
#include "store/mysql/dsn.hpp"
#include "support/tcp_forwarder.hpp"
#include "support/test_db.hpp"
#include "user_fixture.hpp"

namespace {

using usertest::Json;

// `dsn` with its address replaced by the relay's and short deadlines.
std::string Relayed(const std::string& dsn, uint16_t port) {
  auto open = dsn.find("tcp(");
  auto close = dsn.find(')', open);
  std::string text =
      dsn.substr(0, open) + "tcp(127.0.0.1:" + std::to_string(port) + dsn.substr(close);
  text += text.find('?') == std::string::npos ? '?' : '&';
  return text + "timeout=2s&readTimeout=2s&writeTimeout=2s";
}

class UserOutage : public usertest::UserApi {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped()) return;
    auto dsn = store::ParseDsn(testdb::Dsn());
    ASSERT_TRUE(dsn.has_value() && !dsn->unix_socket) << "the test database must be on TCP";
    relay.emplace(dsn->host, static_cast<uint16_t>(dsn->port));
    types::AppConfig app;
    app.MysqlDns = Relayed(testdb::Dsn(), relay->Port());
    auto handle = store::NewMysql(store::NewDbConfig(), app);
    ASSERT_TRUE(handle.has_value()) << handle.error().message;
    StartServer(std::move(*handle));
  }
  void TearDown() override {
    server.reset();
    users.reset();  // its database handle closes its connections through the relay
    relay.reset();
  }

  std::optional<testkit::TcpForwarder> relay;
};

TEST_F(UserOutage, ProfileAndLoginSayTheDatabaseIsUnreachableThenRecover) {
  testkit::CookieJar jar;
  SignUp("outage_user", jar);
  ASSERT_EQ(Json(Get("/api/user/profile", jar))["code"], 0);

  relay->Cut();
  const nlohmann::json unavailable{{"code", 1}, {"message", handler::kDatabaseUnavailable}};
  for (int i = 0; i < 2; ++i) {  // on a dropped connection, then on a refused one
    EXPECT_EQ(Json(Get("/api/user/profile", jar)), unavailable) << i;
    EXPECT_EQ(Json(Post("/api/user/profile/update", R"({"nickname":"x"})", jar)), unavailable);
    testkit::CookieJar other;
    EXPECT_EQ(Json(Login("outage_user", "password1", other)), unavailable);
    EXPECT_EQ(Json(Register("new_user_" + std::to_string(i), "password1")), unavailable);
  }

  relay->Restore();
  auto profile = Json(Get("/api/user/profile", jar));
  EXPECT_EQ(profile["code"], 0) << profile;
  EXPECT_EQ(profile["data"]["username"], "outage_user");
  testkit::CookieJar later;
  EXPECT_EQ(Json(Login("outage_user", "password1", later))["code"], 0);
}

}  // namespace
