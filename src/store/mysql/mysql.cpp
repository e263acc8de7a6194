/*
 * Sends the statements, transactions and batches of a handle to the database threads, and runs and
 * logs them there on a pooled connection. Run, Begin, InTransaction and RunBatch pack their work
 * into a lambda that is given the lease or the error that kept it away, and a missing lease is
 * logged like a failed statement. The lambdas hold the Impl pointer and not the handle, so a
 * handle made by InTurn or Unhurried may go before the work ends, but the Impl may not.
 */
#include "store/mysql/mysql.hpp"

#include "store/mysql/executor.hpp"
#include "store/mysql/on_lease.hpp"
#include "store/mysql/run_sync.hpp"
#include "types/app_config.hpp"

namespace store {
namespace detail {

// The time is counted from the caller's started: through Impl::Execute it includes the wait for a
// connection, through InlineTx::Run only the statement itself.
Result<Outcome> ExecuteLogged(const DbConfig& config, Connection& conn, const Statement& st,
                              std::chrono::steady_clock::time_point started) {
  auto out = conn.Execute(st);
  // An empty answer to a first statement becomes an error before the logging, so the log line
  // carries the not-found message and 0 rows.
  if (out && st.first && out->rows.empty())
    out = std::unexpected(DbError{std::string(kRecordNotFound), true});
  auto elapsed = std::chrono::steady_clock::now() - started;
  int64_t rows = out ? static_cast<int64_t>(out->affected) : 0;
  LogStatement(config, st.caller, st.sql, elapsed, rows, out ? nullptr : &out.error().message);
  return out;
}

// Takes its own start time, so a logged START TRANSACTION, COMMIT or ROLLBACK leaves out the wait
// for the connection. Only a transaction that got no lease is logged with that wait, by Leased.
Result<void> QueryLogged(const DbConfig& config, Connection& conn, std::string_view sql,
                         const std::source_location& caller) {
  auto started = std::chrono::steady_clock::now();
  auto r = conn.Query(sql);
  LogStatement(config, caller, sql, std::chrono::steady_clock::now() - started, 0,
               r ? nullptr : &r.error().message);
  return r;
}

}  // namespace detail

namespace {

// A transaction that got no connection is logged as its start's failure.
bool Leased(Mysql::Impl* impl, const Result<detail::Lease>& lease, const std::source_location& loc,
            std::chrono::steady_clock::time_point started) {
  if (lease) return true;
  detail::LogStatement(impl->config, loc, "START TRANSACTION",
                       std::chrono::steady_clock::now() - started, 0, &lease.error().message);
  return false;
}

// Until START TRANSACTION succeeds the lease stays with the caller, so a failure here gives the
// connection back when that lease goes.
Result<Tx> BeginOnPool(Mysql::Impl* impl, detail::Turn turn, Result<detail::Lease>& lease,
                       std::source_location loc, std::chrono::steady_clock::time_point started) {
  if (!Leased(impl, lease, loc, started)) return std::unexpected(std::move(lease.error()));
  if (auto r = detail::QueryLogged(impl->config, **lease, "START TRANSACTION", loc); !r)
    return std::unexpected(std::move(r.error()));
  auto state = std::make_unique<Tx::State>();
  state->impl = impl;
  // The move leaves the caller's lease without a connection, so its destruction returns nothing to
  // the pool: connection and slot now belong to the Tx.
  state->lease = std::move(*lease);
  state->turn = turn;
  return Tx(std::move(state));
}

// On a database thread, with the lease: the whole transaction.
Result<void> TransactOnPool(Mysql::Impl* impl, Result<detail::Lease>& lease,
                            const Mysql::TxBody& body, std::source_location loc,
                            std::chrono::steady_clock::time_point started) {
  if (!Leased(impl, lease, loc, started)) return std::unexpected(std::move(lease.error()));
  auto& conn = **lease;
  if (auto r = detail::QueryLogged(impl->config, conn, "START TRANSACTION", loc); !r) return r;
  InlineTx tx(impl->config, conn);
  // Starts as a failure because a default Result<void> would mean success: COMMIT is reached only
  // when the body itself has answered with success.
  Result<void> out = std::unexpected(DbError{});
  try {
    // Every statement completes inside its co_await: this runs the body to its end here.
    out = RunSync(body(tx));
  } catch (const std::exception& e) {
    out = std::unexpected(DbError{e.what()});
  }
  // A failed COMMIT becomes the answer. The result of ROLLBACK is only logged, so that the caller
  // gets the body's error and not a later one.
  if (out)
    out = detail::QueryLogged(impl->config, conn, "COMMIT", loc);
  else
    detail::QueryLogged(impl->config, conn, "ROLLBACK", loc);
  lease->Release();  // the next waiter need not wait for this result's hand-over
  return out;
}

}  // namespace

// Never suspends: the statement blocks the database thread that RunSync is already running on,
// using the connection leased for the whole transaction.
boost::asio::awaitable<Result<detail::Outcome>> InlineTx::Run(detail::Statement st) {
  co_return detail::ExecuteLogged(config_, conn_, st, std::chrono::steady_clock::now());
}

Result<detail::Outcome> Mysql::Impl::Execute(const detail::Statement& st,
                                             Result<detail::Lease>& lease,
                                             std::chrono::steady_clock::time_point started) {
  // The message is logged before the error is moved out, since the log call reads it through a
  // pointer into the lease.
  if (!lease) {
    detail::LogStatement(config, st.caller, st.sql, std::chrono::steady_clock::now() - started, 0,
                         &lease.error().message);
    return std::unexpected(std::move(lease.error()));
  }
  auto out = detail::ExecuteLogged(config, **lease, st, started);
  lease->Release();  // the next waiter need not wait for this result's hand-over
  return out;
}

// owned_ is declared before impl_, so it is already filled when impl_ reads the pointer from it.
// The private constructor below leaves owned_ empty and only borrows the Impl.
Mysql::Mysql(std::unique_ptr<Impl> impl) : owned_(std::move(impl)), impl_(owned_.get()) {}
Mysql::Mysql(Impl* impl, detail::Turn turn, std::chrono::milliseconds deadline)
    : impl_(impl), turn_(turn), deadline_(deadline) {}
Mysql::~Mysql() = default;

// Keeps the deadline and changes only the turn, as Unhurried does the reverse, so the two can be
// chained in either order.
Mysql Mysql::InTurn() const { return Mysql(impl_, detail::NewTurn(), deadline_); }

Mysql Mysql::Unhurried() const { return Mysql(impl_, turn_, std::chrono::milliseconds(0)); }

const DbConfig& Mysql::Config() const { return impl_->config; }

// Not coroutines: GCC 12 destroys a coroutine's parameter moved into a lambda twice.
boost::asio::awaitable<Result<detail::Outcome>> Mysql::Run(detail::Statement st) {
  using T = Result<detail::Outcome>;
  // A deadline of 0 means none, not an immediate timeout: the statement takes the path that waits
  // to the end.
  if (deadline_.count() == 0)
    return detail::WithLease<T>(
        impl_->pool, impl_->threads, turn_,
        [impl = impl_, st = std::move(st), started = std::chrono::steady_clock::now()](
            Result<detail::Lease>& lease) { return impl->Execute(st, lease, started); });
  // Built before st is moved into the lambda below; after that move the SQL text would no longer
  // be there to report.
  auto late = detail::LateAnswer<T>(impl_->config, st.caller, st.sql, deadline_);
  return detail::WithLeaseWithin<T>(
      impl_->pool, impl_->threads, turn_,
      [impl = impl_, st = std::move(st), started = std::chrono::steady_clock::now()](
          Result<detail::Lease>& lease) { return impl->Execute(st, lease, started); },
      deadline_, std::move(late));
}

boost::asio::awaitable<Result<Tx>> Mysql::Begin(std::source_location loc) {
  // An open transaction holds a connection and its locks: its statements go ahead of the
  // tasks that come after it.
  const detail::Turn turn = turn_ != detail::kNoTurn ? turn_ : detail::NewTurn();
  // Captures the turn chosen above and not turn_, so that the Tx carries the same turn its START
  // TRANSACTION was queued with.
  auto begin = [impl = impl_, turn, loc,
                started = std::chrono::steady_clock::now()](Result<detail::Lease>& lease) {
    return BeginOnPool(impl, turn, lease, loc, started);
  };
  if (deadline_.count() == 0)
    return detail::WithLease<Result<Tx>>(impl_->pool, impl_->threads, turn, std::move(begin));
  // A transaction begun after its caller gave up is rolled back when the dropped Tx goes.
  return detail::WithLeaseWithin<Result<Tx>>(
      impl_->pool, impl_->threads, turn, std::move(begin), deadline_,
      detail::LateAnswer<Result<Tx>>(impl_->config, loc, "START TRANSACTION", deadline_));
}

// Uses turn_ as it is, even when there is none: unlike Begin, the whole transaction is one job,
// with no later statements to queue. The body runs on a database thread, so whatever it refers to
// must live until this is answered.
boost::asio::awaitable<Result<void>> Mysql::InTransaction(TxBody body, std::source_location loc) {
  return detail::WithLease<Result<void>>(
      impl_->pool, impl_->threads, turn_,
      [impl = impl_, body = std::move(body), loc,
       started = std::chrono::steady_clock::now()](Result<detail::Lease>& lease) {
        return TransactOnPool(impl, lease, body, loc, started);
      });
}

boost::asio::awaitable<detail::BatchOutcome> Mysql::RunBatch(Batch batch,
                                                             std::source_location loc) {
  using T = detail::BatchOutcome;
  // A refused batch is answered without taking a connection. The error goes to the small coroutine
  // as a parameter, which its frame keeps; a capture would die with the temporary lambda.
  if (batch.Refused()) {
    detail::LogRefused(impl_->config, loc, "batch", batch.Refused()->message);
    return
        [](DbError e) -> boost::asio::awaitable<T> { co_return T(std::move(e)); }(*batch.Refused());
  }
  return detail::WithLease<T>(
      impl_->pool, impl_->threads, turn_,
      [impl = impl_, statements = std::move(batch).Take(), loc,
       started = std::chrono::steady_clock::now()](Result<detail::Lease>& lease) {
        if (!lease) {
          detail::LogStatement(impl->config, loc, "batch",
                               std::chrono::steady_clock::now() - started, 0,
                               &lease.error().message);
          return T(std::move(lease.error()));
        }
        T out = (*lease)->RunBatch(statements);
        // Given back before the log text is built, so that the next waiter need not wait for the
        // logging.
        lease->Release();
        const auto elapsed = std::chrono::steady_clock::now() - started;
        // The number of statements done is also the index of the one that failed. With 3
        // statements and an error after 1 done, the log says "batch of 3 from" the SQL of
        // statements[1], with 1 as its row count; without an error it names the first statement.
        const std::string& failed_sql = out.error && out.done.size() < statements.size()
                                            ? statements[out.done.size()].sql
                                            : statements.front().sql;
        detail::LogStatement(impl->config, loc,
                             fmt::format("batch of {} from {}", statements.size(), failed_sql),
                             elapsed, static_cast<int64_t>(out.done.size()),
                             out.error ? &out.error->message : nullptr);
        return out;
      });
}

std::expected<std::shared_ptr<Mysql>, DbError> NewMysql(const DbConfig& config,
                                                        const types::AppConfig& app) {
  auto dsn = ParseDsn(app.MysqlDns);
  if (!dsn) return std::unexpected(DbError{dsn.error()});
  // The lease is declared after impl and inside its own block, so it goes back to the pool before
  // the Impl is handed on, or destroyed on an early return.
  auto impl = std::make_unique<Mysql::Impl>(config, std::move(*dsn));
  {
    auto lease = impl->pool.TryAcquire();  // the pool is still empty: never waits
    if (!lease) return std::unexpected(std::move(lease.error()));
    if (auto r = (*lease)->Ping(); !r) return std::unexpected(std::move(r.error()));
  }
  return std::make_shared<Mysql>(std::move(impl));
}

}  // namespace store
