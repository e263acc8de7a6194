/*
 * Checks how connection strings and time spans are read, without a database. ParseDsn turns a text
 * into a struct of user, address, database and parameters, or into an error text; ParseDuration
 * reads the spans that its timeout parameters use. The tests are mostly tables: one of accepted
 * forms compared field by field, one of refused forms matched by a piece of the message. They
 * share no state and can run in any order.
 */
#include "store/mysql/dsn.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

TEST(ParseDsn, AcceptedForms) {
  struct Case {
    std::string_view text;
    std::string user, password;
    bool unix_socket;
    std::string host;
    unsigned port;
    std::string socket, database;
  };
  const Case cases[] = {
      {"u:p@tcp(db.local:3307)/chat", "u", "p", false, "db.local", 3307, "", "chat"},
      {"u@tcp(localhost)/chat", "u", "", false, "localhost", 3306, "", "chat"},
      {"u:p@/chat", "u", "p", false, "127.0.0.1", 3306, "", "chat"},
      {"u:p@tcp/chat", "u", "p", false, "127.0.0.1", 3306, "", "chat"},
      {"/chat", "", "", false, "127.0.0.1", 3306, "", "chat"},
      {"u:p@unix(/run/mysqld/mysqld.sock)/chat", "u", "p", true, "127.0.0.1", 3306,
       "/run/mysqld/mysqld.sock", "chat"},
      {"u:p@tcp([::1]:3308)/chat", "u", "p", false, "::1", 3308, "", "chat"},
      {"u:p@ss:w/rd@tcp(h:1)/chat", "u", "p@ss:w/rd", false, "h", 1, "", "chat"},
      {"u:p@tcp(h:1)/", "u", "p", false, "h", 1, "", ""},
      {"u:p@tcp(h:1)/my%2Ddb?charset=utf8mb4", "u", "p", false, "h", 1, "", "my-db"},
  };
  for (const auto& c : cases) {
    auto d = store::ParseDsn(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error();
    EXPECT_EQ(d->user, c.user) << c.text;
    EXPECT_EQ(d->password, c.password) << c.text;
    EXPECT_EQ(d->unix_socket, c.unix_socket) << c.text;
    EXPECT_EQ(d->host, c.host) << c.text;
    EXPECT_EQ(d->port, c.port) << c.text;
    EXPECT_EQ(d->socket, c.socket) << c.text;
    EXPECT_EQ(d->database, c.database) << c.text;
  }
}

TEST(ParseDsn, Parameters) {
  // The first name of the charset list is kept, %2F becomes a slash, and the empty pieces left by
  // && and the closing & are skipped. 1m30s adds up to 90 s.
  auto d = store::ParseDsn(
      "u:p@tcp(h:1)/db?charset=utf8mb4,utf8&parseTime=True&loc=Asia%2FShanghai&timeout=5s"
      "&&readTimeout=500ms&writeTimeout=1m30s&");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->charset, "utf8mb4");
  EXPECT_TRUE(d->parse_time);
  EXPECT_EQ(d->loc, "Asia/Shanghai");
  EXPECT_EQ(d->timeout, 5s);
  EXPECT_EQ(d->read_timeout, 500ms);
  EXPECT_EQ(d->write_timeout, 90s);
}

// The text is read as a view: nothing after its end counts, even where memory goes on.
TEST(ParseDsn, ParametersEndWithTheView) {
  const std::string longer = "u:p@tcp(h:1)/db?parseTime=true&loc=UTC";
  // Cutting three characters leaves "loc=" at the end of the view while "UTC" still follows in
  // memory. A parser that ran past the view would accept the text.
  auto d = store::ParseDsn(std::string_view(longer).substr(0, longer.size() - 3));
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("empty location"), std::string::npos) << d.error();
  // The sv suffix keeps the length of the whole literal. Without it the view would stop at the NUL
  // and hold a valid DSN.
  auto nul = store::ParseDsn("u:p@tcp(h:1)/db?loc=UTC\0&x=1"sv);
  ASSERT_FALSE(nul);
  EXPECT_NE(nul.error().find("NUL"), std::string::npos) << nul.error();
}

TEST(ParseDsn, RefusedForms) {
  struct Case {
    std::string_view text;
    std::string_view says;
  };
  // A port left out is fine, but a colon with nothing after it is refused. An IPv6 address needs
  // brackets because its own colons could not be told from the one before the port. Broken escapes
  // are reported differently in the database name and in the parameters.
  const Case cases[] = {
      {"", "missing the slash separating the database name"},
      {"u:p@tcp(h:1)", "missing the slash"},
      {"u:p@tcp(h:1/db", "not terminated"},
      {"u:p@udp(h:1)/db", "unsupported network \"udp\""},
      {"u:p@tcp(h:99999)/db", "bad port"},
      {"u:p@tcp(h:)/db", "bad port"},
      {"u:p@tcp(::1)/db", "brackets"},
      {"u:p@tcp(h:1)/db?timeout=5", "missing unit"},
      {"u:p@tcp(h:1)/db?readTimeout=fast", "invalid duration"},
      {"u:p@tcp(h:1)/db?parseTime=maybe", "not a boolean"},
      {"u:p@tcp(h:1)/db?charset", "has no value"},
      {"u:p@tcp(h:1)/db?charset=utf8;drop", "bad charset"},
      {"u:p@tcp(h:1)/db?sql_mode=x", "unsupported parameter \"sql_mode\""},
      {"u:p@tcp(h:1)/d%zzb", "bad escape"},
      {"u:p@tcp(h:1)/db?loc=Asia%2", "bad parameters"},
  };
  for (const auto& c : cases) {
    auto d = store::ParseDsn(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_TRUE(d.error().starts_with("invalid DSN: ")) << d.error();
    EXPECT_NE(d.error().find(c.says), std::string::npos) << c.text << " -> " << d.error();
  }
}

// Units may be fractional or chained: 2m3s4ms is 120000 + 3000 + 4 = 123004 ms. Zero may stand
// without a unit; a negative span, days and a unit without a number are refused.
TEST(ParseDuration, GoForms) {
  EXPECT_EQ(store::ParseDuration("0").value(), 0ns);
  EXPECT_EQ(store::ParseDuration("1.5h").value(), 90min);
  EXPECT_EQ(store::ParseDuration("2m3s4ms").value(), 123004ms);
  EXPECT_EQ(store::ParseDuration("250us").value(), 250us);
  EXPECT_FALSE(store::ParseDuration("-1s"));
  EXPECT_FALSE(store::ParseDuration("1d"));
  EXPECT_FALSE(store::ParseDuration("s"));
}

}  // namespace
