/*
 * Creates a scratch database on first use and offers two ways into it: a raw admin connection for
 * setup and checks, and the store's own handle for the code under test. TheDatabase owns the admin
 * connection and its mutex, and the functions that run SQL take that lock for each call. Reset
 * composes them to bring the tables back to the schema's initial rows.
 */
#include "support/test_db.hpp"

#include <mysql.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "store/mysql/dsn.hpp"
#include "types/app_config.hpp"
#include "utils/c_handle.hpp"

namespace testdb {
namespace {

using Handle = utils::CHandle<MYSQL, mysql_close>;

// An unset variable and an empty one look the same to callers.
std::string ServerDsn() {
  const char* env = std::getenv("VESPERINE_TEST_DSN");
  return env ? env : "";
}

[[noreturn]] void Throw(MYSQL* m, std::string_view what) {
  throw std::runtime_error(std::string(what) + ": " + mysql_error(m));
}

Handle Connect(const store::Dsn& dsn) {
  Handle m(mysql_init(nullptr));
  // The protocol is set explicitly because the client library otherwise treats the host
  // "localhost" as a request for the Unix socket.
  unsigned protocol = dsn.unix_socket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m.get(), dsn.unix_socket ? "localhost" : dsn.host.c_str(),
                          dsn.user.c_str(), dsn.password.c_str(), nullptr, dsn.port,
                          dsn.unix_socket ? dsn.socket.c_str() : nullptr, CLIENT_MULTI_STATEMENTS))
    Throw(m.get(), "test database server");
  return m;
}

// Runs every statement of `sql`, reading and dropping their results.
void RunAll(MYSQL* m, std::string_view sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) Throw(m, std::string(sql.substr(0, 80)));
  int more = 0;
  // mysql_next_result gives 0 when another result follows, -1 when there is none and a positive
  // value on error. An error in a later statement therefore surfaces here, not in the query call.
  // Results left unread would make the next query on this connection fail.
  do {
    if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
    more = mysql_next_result(m);
    if (more > 0) Throw(m, std::string(sql.substr(0, 80)));
  } while (more == 0);
}

std::string SchemaText() {
  std::ifstream in(VESPERINE_SOURCE_DIR "/sql/schema.sql");
  if (!in) throw std::runtime_error("cannot read sql/schema.sql");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process's database: made on first use, dropped at exit.
struct Database {
  Database() {
    std::string server = ServerDsn();
    auto dsn = store::ParseDsn(server);
    if (!dsn) throw std::runtime_error("VESPERINE_TEST_DSN: " + dsn.error());
    name = "vt_" + std::to_string(::getpid());
    admin = Connect(*dsn);
    // The leading drop clears what an earlier process with the same pid may have left behind.
    RunAll(admin.get(), "DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name +
                            " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    if (mysql_select_db(admin.get(), name.c_str()) != 0) Throw(admin.get(), "USE " + name);
    RunAll(admin.get(), SchemaText());
    // Only the database name between the last slash and the query part is swapped. For pid 42, a
    // DSN ending in "/base?x=1" becomes one ending in "/vt_42?x=1".
    auto slash = server.rfind('/');
    auto query = server.find('?', slash);
    own_dsn = server.substr(0, slash + 1) + name +
              (query == std::string::npos ? "" : server.substr(query));
  }
  // Ignores the query's result, as an exception leaving a destructor would end the process. The
  // connection closes after this body, when `admin` is destroyed.
  ~Database() {
    std::string drop = "DROP DATABASE IF EXISTS " + name;
    mysql_real_query(admin.get(), drop.data(), drop.size());
  }

  std::string name;
  std::string own_dsn;
  Handle admin;
  std::mutex mutex;  // one admin statement at a time
};

Database& TheDatabase() {
  // Initialised once even with several threads calling. If the constructor throws, the next call
  // tries again.
  static Database db;
  return db;
}

}  // namespace

bool Available() { return !ServerDsn().empty(); }
const std::string& Dsn() { return TheDatabase().own_dsn; }
const std::string& Name() { return TheDatabase().name; }

void LoadSchema() {
  auto& d = TheDatabase();
  std::lock_guard lock(d.mutex);
  RunAll(d.admin.get(), SchemaText());
}

// Must not hold the mutex itself: Rows, Exec and LoadSchema each lock it, and it is not recursive.
// The schema is run over tables that still exist, so its statements have to tolerate that.
void Reset() {
  auto tables = Rows("SHOW TABLES");
  std::string sql;
  for (const auto& t : tables) sql += "TRUNCATE TABLE `" + t.at(0) + "`;";
  // With no tables there is nothing to run, and the server rejects an empty query.
  if (!sql.empty()) Exec(sql);
  LoadSchema();
}

std::shared_ptr<store::Mysql> Db() {
  // Dsn() is called while this static is being initialised, so the Database is complete first.
  // Statics are destroyed in reverse, which releases this handle before the database is dropped.
  static std::shared_ptr<store::Mysql> handle = [] {
    types::AppConfig app;
    app.MysqlDns = Dsn();
    auto h = store::NewMysql(store::NewDbConfig(), app);
    if (!h) throw std::runtime_error("NewMysql: " + h.error().message);
    return *h;
  }();
  return handle;
}

void Exec(std::string_view sql) {
  auto& d = TheDatabase();
  std::lock_guard lock(d.mutex);
  RunAll(d.admin.get(), sql);
}

// Expects a single statement, since only the first result is read. A statement without a result
// set gives no rows.
std::vector<std::vector<std::string>> Rows(std::string_view sql) {
  auto& d = TheDatabase();
  std::lock_guard lock(d.mutex);
  MYSQL* m = d.admin.get();
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) Throw(m, std::string(sql));
  utils::CHandle<MYSQL_RES, mysql_free_result> res(mysql_store_result(m));
  std::vector<std::vector<std::string>> out;
  if (!res) return out;
  unsigned n = mysql_num_fields(res.get());
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    unsigned long* len = mysql_fetch_lengths(res.get());
    auto& r = out.emplace_back();
    // The lengths keep cells with embedded zero bytes whole. An SQL NULL becomes the text "NULL",
    // indistinguishable from a string with that content.
    for (unsigned i = 0; i < n; ++i) r.emplace_back(row[i] ? std::string(row[i], len[i]) : "NULL");
  }
  return out;
}

// Takes the first cell and ignores the rest; no row at all is an error.
std::string Scalar(std::string_view sql) {
  auto rows = Rows(sql);
  if (rows.empty() || rows[0].empty())
    throw std::runtime_error("no value from " + std::string(sql));
  return rows[0][0];
}

}  // namespace testdb
