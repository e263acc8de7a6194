#pragma once
// One client connection (MariaDB Connector/C) with its cache of prepared statements.
// Blocking: used only on the database module's own threads.
#include <mysql.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "store/mysql/db_error.hpp"
#include "store/mysql/dsn.hpp"
#include "store/mysql/statement.hpp"
#include "utils/c_handle.hpp"

namespace store::detail {

using MysqlPtr = utils::CHandle<MYSQL, mysql_close>;
using StmtPtr = utils::CHandle<MYSQL_STMT, mysql_stmt_close>;
using ResultPtr = utils::CHandle<MYSQL_RES, mysql_free_result>;

class Connection {
 public:
  explicit Connection(MysqlPtr m);

  // Connects, then sets the session to UTC so that stored row times are UTC.
  static Result<std::unique_ptr<Connection>> Open(const Dsn& dsn);

  Result<Outcome> Execute(const Statement& st);
  // The statements in one round trip, as one text with the values written in as literals
  // (escaped by the client library for this connection). A batch too long for one packet
  // runs statement by statement instead, with the same outcome. A transaction the batch
  // began and did not end is rolled back when a statement fails.
  BatchOutcome RunBatch(const std::vector<Statement>& batch);
  Result<void> Query(std::string_view sql);  // text protocol: transaction control
  Result<void> Ping();

  // After a lost or killed connection nothing more is sent; the pool drops it.
  bool Broken() const { return broken_; }
  std::chrono::steady_clock::time_point OpenedAt() const { return opened_at_; }
  unsigned long ServerId() { return mysql_thread_id(mysql_.get()); }

 private:
  DbError Failed(unsigned code, const char* message);
  Result<MYSQL_STMT*> Prepared(const std::string& sql);
  Result<std::string> Rendered(const std::vector<Statement>& batch);
  BatchOutcome RunOneByOne(const std::vector<Statement>& batch);
  Result<Outcome> Fetched(const Statement& st);

  MysqlPtr mysql_;
  struct Cached {
    StmtPtr stmt;
    uint64_t used = 0;
  };
  std::unordered_map<std::string, Cached> statements_;  // after mysql_: closed first
  uint64_t uses_ = 0;
  std::chrono::steady_clock::time_point opened_at_;
  bool broken_ = false;
};

}  // namespace store::detail
