#include "store/mysql/connection.hpp"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysqld_error.h>

#include <mutex>

#include "metrics/metrics.hpp"

namespace store::detail {
namespace {

constexpr std::chrono::seconds kDefaultConnectTimeout{10};
// Without these a server that stops answering holds a database thread for good.
constexpr std::chrono::seconds kDefaultReadTimeout{30};
constexpr std::chrono::seconds kDefaultWriteTimeout{30};

// Connector/C takes whole seconds; round up so a short timeout does not become "none".
unsigned Seconds(std::chrono::nanoseconds d) {
  // 1500 ms becomes 2 and 200 ms becomes 1, but zero stays 0, so Open puts in a default before it
  // converts.
  return static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(d).count());
}

// Client-side errors (2000-2999) and the server's own goodbyes end the connection.
bool ConnectionLost(unsigned code) {
  // The client range also takes in errors such as commands out of sync, so those end the session
  // too. An ordinary statement error such as a duplicate key (1062) does not.
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || code == ER_CONNECTION_KILLED ||
         code == ER_SERVER_SHUTDOWN;
}

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

}  // namespace

Connection::Connection(MysqlPtr m)
    : mysql_(std::move(m)), opened_at_(std::chrono::steady_clock::now()) {}

Result<std::unique_ptr<Connection>> Connection::Open(const Dsn& dsn) {
  InitLibrary();
  MysqlPtr m(mysql_init(nullptr));
  if (!m) return std::unexpected(DbError{"out of memory for a database connection"});
  unsigned protocol = dsn.unix_socket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  unsigned connect_timeout = dsn.timeout.count()
                                 ? Seconds(dsn.timeout)
                                 : static_cast<unsigned>(kDefaultConnectTimeout.count());
  my_bool no = 0;
  mysql_optionsv(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_optionsv(m.get(), MYSQL_OPT_RECONNECT, &no);  // a lost connection must fail, not resend
  mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, dsn.charset.c_str());
  unsigned read_timeout =
      Seconds(dsn.read_timeout.count() ? dsn.read_timeout : kDefaultReadTimeout);
  unsigned write_timeout =
      Seconds(dsn.write_timeout.count() ? dsn.write_timeout : kDefaultWriteTimeout);
  mysql_optionsv(m.get(), MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  mysql_optionsv(m.get(), MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  const char* host = dsn.unix_socket ? "localhost" : dsn.host.c_str();
  const char* socket = dsn.unix_socket ? dsn.socket.c_str() : nullptr;
  const char* db = dsn.database.empty() ? nullptr : dsn.database.c_str();
  if (!mysql_real_connect(m.get(), host, dsn.user.c_str(), dsn.password.c_str(), db,
                          dsn.unix_socket ? 0 : dsn.port, socket, CLIENT_MULTI_STATEMENTS)) {
    return std::unexpected(DbError{mysql_error(m.get()), false, mysql_errno(m.get())});
  }
  auto c = std::make_unique<Connection>(std::move(m));
  if (auto r = c->Query("SET time_zone = '+00:00'"); !r) return std::unexpected(r.error());
  return c;
}

DbError Connection::Failed(unsigned code, const char* message) {
  if (ConnectionLost(code)) broken_ = true;
  return DbError{message && *message ? message : "unknown database error", false, code};
}

Result<void> Connection::Query(std::string_view sql) {
  if (broken_)
    return std::unexpected(
        DbError{"the connection to the database was lost", false, CR_SERVER_LOST});
  metrics::DbRoundTrip();
  if (mysql_real_query(mysql_.get(), sql.data(), sql.size()) != 0)
    return std::unexpected(Failed(mysql_errno(mysql_.get()), mysql_error(mysql_.get())));
  // Drain whatever the statement returned so the connection stays usable.
  ResultPtr drained(mysql_store_result(mysql_.get()));
  return {};
}

Result<void> Connection::Ping() {
  metrics::DbRoundTrip();
  if (mysql_ping(mysql_.get()) != 0)
    return std::unexpected(Failed(mysql_errno(mysql_.get()), mysql_error(mysql_.get())));
  return {};
}

Result<MYSQL_STMT*> Connection::Prepared(const std::string& sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) {
    it->second.used = ++uses_;
    return it->second.stmt.get();
  }
  // The server caps prepared statements per server, not per connection: keep a bounded
  // number each, and let go of the one used longest ago, so that a mix of more statements
  // than that does not prepare every one again.
  constexpr size_t kMaxCached = 64;
  if (statements_.size() >= kMaxCached) {
    auto oldest = statements_.begin();
    for (auto it = statements_.begin(); it != statements_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    statements_.erase(oldest);
  }
  StmtPtr stmt(mysql_stmt_init(mysql_.get()));
  if (!stmt) return std::unexpected(Failed(mysql_errno(mysql_.get()), mysql_error(mysql_.get())));
  metrics::DbRoundTrip();
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0)
    return std::unexpected(Failed(mysql_stmt_errno(stmt.get()), mysql_stmt_error(stmt.get())));
  MYSQL_STMT* raw = stmt.get();
  statements_.emplace(sql, Cached{std::move(stmt), ++uses_});
  return raw;
}

}  // namespace store::detail
