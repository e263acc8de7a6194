// The client address that login records and the session query compares: named by the
// forwarding headers only through a trusted proxy, and one text form per address.
#include "support/test_db.hpp"
#include "user_fixture.hpp"

namespace {

using usertest::Json;
using usertest::kNotAuth;

class ClientAddress : public usertest::UserApi {
 protected:
  testkit::HttpResponse SessionQuery(const std::string& session_id, testkit::CookieJar& jar,
                                     testkit::HeaderList headers = {}) {
    return Get("/api/user/session", jar, Token(session_id, std::move(headers)));
  }
  static std::string LastLogin() {
    return testdb::Scalar(
        "SELECT CONCAT(login_ip, '|', login_address) FROM quillon_user_login_logs WHERE id = "
        "(SELECT MAX(id) FROM quillon_user_login_logs)");
  }
};

// Loopback, where the test connects from, is the trusted proxy here, as by default.
TEST_F(ClientAddress, ThroughATrustedProxyOneAddressHasOneForm) {
  testkit::CookieJar jar;
  const std::string session = SignUp("six_user", jar, From("2001:DB8::0001"));
  EXPECT_EQ(LastLogin(), "2001:db8::1|");
  EXPECT_EQ(Json(SessionQuery(session, jar, From("2001:db8::1")))["data"]["client_ip"],
            "2001:db8::1");
  for (const char* same : {"2001:db8::1", "2001:0db8:0:0:0:0:0:1", "6.6.6.6, 2001:db8::1"})
    EXPECT_EQ(Json(SessionQuery(session, jar, From(same)))["code"], 0) << same;
  EXPECT_EQ(SessionQuery(session, jar, From("2001:db8::2")).body, kNotAuth);
  EXPECT_EQ(SessionQuery(session, jar).body, kNotAuth);
}

class ClientAddressWithoutProxies : public ClientAddress {
 protected:
  void SetUp() override {
    server_config.Http.TrustedProxies.clear();
    ClientAddress::SetUp();
  }
};

TEST_F(ClientAddressWithoutProxies, AStrangerCannotNameItsOwnAddress) {
  testkit::CookieJar jar;
  // The forged place is not recorded: the peer is.
  const std::string session = SignUp("forger", jar, From(usertest::kInPlace));
  EXPECT_EQ(LastLogin(), "127.0.0.1|");
  EXPECT_EQ(Json(SessionQuery(session, jar))["data"]["client_ip"], "127.0.0.1");
  // Nor does a forged header move the session to another address, or away from its own.
  for (const auto& headers :
       {From("10.9.9.9"), From(usertest::kInPlace), testkit::HeaderList{{"X-Real-IP", "10.9.9.9"}}})
    EXPECT_EQ(Json(SessionQuery(session, jar, headers))["code"], 0) << headers[0].second;
}

}  // namespace
