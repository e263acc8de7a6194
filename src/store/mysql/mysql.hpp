#pragma once
// The shared database handle. Every operation is a prepared statement run on the module's own
// threads; callers co_await the result from any executor and resume on their own.
//
//   auto user = co_await db->First<model::User>("username", {name});
//   if (!user) co_return Fail(user.error().message);  // "record not found" when none
//   store::Expr one_less{"calls - ?", {1}};
//   co_await db->UpdateColumn<model::User>("id = ?", {user->Id}, "calls", one_less);
//
// Condition and order texts are our own constants; values only ever go through "?".
// The handle must outlive every statement and transaction made with it.
#include <chrono>
#include <functional>
#include <memory>

#include "store/mysql/batch.hpp"
#include "store/mysql/statements.hpp"
#include "store/mysql/turn.hpp"

namespace types {
struct AppConfig;
}

namespace store {

class Mysql;

// How long a caller of the handle waits for a statement, or for a transaction to begin (the
// wait for a free connection included), before it is answered with a failure: a request must
// get its answer while the database stalls. What it was waiting for may still run to its end
// (then a transaction begun so is rolled back); it is no longer waited for. The statements
// of a transaction and InTransaction are waited for to their end: their outcome must be known.
inline constexpr std::chrono::seconds kStatementDeadline{10};

// One connection bound to a transaction until Commit or Rollback; dropping an open one rolls
// it back. Used by one task at a time. A default-made Tx is closed.
class Tx : public Statements<Tx> {
 public:
  struct State;
  Tx();
  explicit Tx(std::unique_ptr<State> state);
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) noexcept;
  ~Tx();

  boost::asio::awaitable<Result<void>> Commit(
      std::source_location loc = std::source_location::current());
  boost::asio::awaitable<Result<void>> Rollback(
      std::source_location loc = std::source_location::current());
  bool Open() const;
  const DbConfig& Config() const;

 private:
  friend class Statements<Tx>;
  boost::asio::awaitable<Result<detail::Outcome>> Run(detail::Statement st);
  boost::asio::awaitable<Result<void>> Finish(std::string_view sql, std::source_location loc);

  std::unique_ptr<State> state_;
};

namespace detail {
class Connection;
}

// The statements of a transaction run on a database thread in one go: the body co_awaits
// them as on a Tx, but each one completes before its co_await returns, so that the
// connection is bound only for as long as the statements take, not for the hops between
// the database threads and the caller's. The body awaits nothing else.
class InlineTx : public Statements<InlineTx> {
 public:
  InlineTx(const DbConfig& config, detail::Connection& conn) : config_(config), conn_(conn) {}
  const DbConfig& Config() const { return config_; }

 private:
  friend class Statements<InlineTx>;
  boost::asio::awaitable<Result<detail::Outcome>> Run(detail::Statement st);

  const DbConfig& config_;
  detail::Connection& conn_;
};

class Mysql : public Statements<Mysql> {
 public:
  struct Impl;
  explicit Mysql(std::unique_ptr<Impl> impl);
  ~Mysql();
  Mysql(const Mysql&) = delete;
  Mysql& operator=(const Mysql&) = delete;

  // The same database for a task of several round trips: all its work goes in one turn,
  // ahead of every task that starts later (see turns.hpp). It must not outlive this handle.
  Mysql InTurn() const;
  // The same database for long work (a migration, a bulk load): its statements are waited
  // for as long as they take. It must not outlive this handle.
  Mysql Unhurried() const;

  boost::asio::awaitable<Result<Tx>> Begin(
      std::source_location loc = std::source_location::current());
  using TxBody = std::function<boost::asio::awaitable<Result<void>>(InlineTx&)>;
  // Runs body inside a transaction on a database thread: committed when body succeeds,
  // rolled back when it fails (its error is the answer) or throws.
  boost::asio::awaitable<Result<void>> InTransaction(
      TxBody body, std::source_location loc = std::source_location::current());
  // The batch's statements in one round trip on one connection, waited for to their end
  // like a transaction's (see batch.hpp).
  boost::asio::awaitable<detail::BatchOutcome> RunBatch(
      Batch batch, std::source_location loc = std::source_location::current());
  const DbConfig& Config() const;

 private:
  friend class Statements<Mysql>;
  boost::asio::awaitable<Result<detail::Outcome>> Run(detail::Statement st);
  Mysql(Impl* impl, detail::Turn turn, std::chrono::milliseconds deadline);

  std::unique_ptr<Impl> owned_;
  Impl* impl_;
  detail::Turn turn_ = detail::kNoTurn;
  std::chrono::milliseconds deadline_ = kStatementDeadline;  // 0: none
};

// Opens the pool and makes a first exchange with the server (connect and ping).
std::expected<std::shared_ptr<Mysql>, DbError> NewMysql(const DbConfig& config,
                                                        const types::AppConfig& app);

}  // namespace store
