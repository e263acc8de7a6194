#pragma once
// The handle's insides: the pool and the threads that run every blocking client call.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <source_location>
#include <string>

#include "store/mysql/mysql.hpp"
#include "store/mysql/pool.hpp"
#include "store/mysql/statement_log.hpp"
#include "store/mysql/turns.hpp"
#include "utils/cpu.hpp"

namespace store {

inline std::size_t DatabaseThreads() {
  return std::clamp<std::size_t>(4 * utils::UsableCores(), 4, 32);
}

struct Mysql::Impl {
  Impl(DbConfig c, Dsn dsn, detail::PoolLimits limits = {},
       std::size_t thread_count = DatabaseThreads())
      : config(std::move(c)), pool(std::move(dsn), limits), threads(thread_count) {}
  ~Impl() { threads.Join(); }  // lets queued roll-backs finish

  // On a pool thread: one statement on the leased connection, logged as the config asks; a
  // missing lease is logged as the statement's failure.
  Result<detail::Outcome> Execute(const detail::Statement& st, Result<detail::Lease>& lease,
                                  std::chrono::steady_clock::time_point started);

  DbConfig config;
  detail::Pool pool;
  // Each thread mostly waits on a round trip, so a few per core keep the cores busy; a fixed
  // 32 on a small machine only adds contention.
  detail::Turns threads;  // last: stopped before the pool goes
};

struct Tx::State {
  Mysql::Impl* impl = nullptr;
  detail::Lease lease;
  detail::Turn turn = detail::kNoTurn;  // the turn of the task that began it
};

namespace detail {
// The answer of a statement its caller stopped waiting for, logged as its failure.
template <class T>
auto LateAnswer(const DbConfig& config, const std::source_location& caller, std::string sql,
                std::chrono::milliseconds deadline) {
  return [&config, caller, sql = std::move(sql), deadline]() -> T {
    DbError error{fmt::format("the database did not answer within {} s",
                              std::chrono::duration_cast<std::chrono::seconds>(deadline).count())};
    LogStatement(config, caller, sql, deadline, 0, &error.message);
    return std::unexpected(std::move(error));
  };
}
}  // namespace detail

namespace detail {
// Runs st on conn and writes the statement log line it deserves.
Result<Outcome> ExecuteLogged(const DbConfig& config, Connection& conn, const Statement& st,
                              std::chrono::steady_clock::time_point started);
// Same for a text statement (transaction control).
Result<void> QueryLogged(const DbConfig& config, Connection& conn, std::string_view sql,
                         const std::source_location& caller);
}  // namespace detail

}  // namespace store
