/*
 * Runs the statements of a transaction on the database threads, over the one connection it leases
 * and under the one turn it holds. Run borrows the state and leaves the transaction open. Finish,
 * behind Commit and Rollback, moves the state into its job, as the destructor does for a
 * transaction still open; the job sends the final statement and releases the lease. From then on
 * Open() is false and further calls return an error.
 */
#include <boost/asio/use_awaitable.hpp>

#include "store/mysql/executor.hpp"
#include "store/mysql/on_threads.hpp"

namespace store {
namespace {

using State = Tx::State;

// Ends the transaction and gives the connection back, whatever the outcome.
Result<void> FinishOnPool(State& s, const std::string& sql, const std::source_location& loc) {
  auto r = detail::QueryLogged(s.impl->config, *s.lease, sql, loc);
  s.lease.Release();
  return r;
}

template <class T>
boost::asio::awaitable<Result<T>> NotOpen() {
  co_return std::unexpected(DbError{"transaction is not open"});
}

}  // namespace

Tx::Tx() = default;
Tx::Tx(std::unique_ptr<State> state) : state_(std::move(state)) {}
Tx::Tx(Tx&&) noexcept = default;

Tx& Tx::operator=(Tx&& other) noexcept {
  if (this != &other) {
    Tx dropped(std::move(*this));  // rolls back what this one held
    state_ = std::move(other.state_);
  }
  return *this;
}

Tx::~Tx() {
  if (!state_ || !state_->lease) return;
  // Nothing may block here: the roll-back runs on the database threads.
  Mysql::Impl* impl = state_->impl;
  const detail::Turn turn = state_->turn;
  impl->threads.Post(turn, [s = std::move(state_)]() mutable {
    detail::QueryLogged(s->impl->config, *s->lease, "ROLLBACK", std::source_location::current());
    s->lease.Release();
  });
}

bool Tx::Open() const { return state_ && state_->lease; }

const DbConfig& Tx::Config() const {
  // A Tx without state, whether default-made, moved from or finished, still has to return a
  // reference here, for example when a refused statement is logged. Being static, the fallback
  // outlives every such call.
  static const DbConfig fallback = NewDbConfig();
  return state_ ? state_->impl->config : fallback;
}

// Not coroutines: GCC 12 destroys a coroutine's parameter moved into a lambda twice.
boost::asio::awaitable<Result<detail::Outcome>> Tx::Run(detail::Statement st) {
  if (!Open()) return NotOpen<detail::Outcome>();
  // The job gets a bare pointer, so the state must stay with a living Tx until the awaited run is
  // over.
  State* s = state_.get();
  return detail::OnThreads<Result<detail::Outcome>>(
      s->impl->threads, s->turn, [s, st = std::move(st)] {
        // The clock is read inside the job, so the time spent waiting in the queue lies before
        // this start.
        return detail::ExecuteLogged(s->impl->config, *s->lease, st,
                                     std::chrono::steady_clock::now());
      });
}

// Since this is not a coroutine, the state leaves the Tx at the call itself, before the task is
// awaited. sql is copied into a string because the view may not live until the job runs.
boost::asio::awaitable<Result<void>> Tx::Finish(std::string_view sql, std::source_location loc) {
  if (!Open()) return NotOpen<void>();
  Mysql::Impl* impl = state_->impl;
  const detail::Turn turn = state_->turn;
  return detail::OnThreads<Result<void>>(
      impl->threads, turn,
      [s = std::shared_ptr<State>(std::move(state_)), sql = std::string(sql), loc] {
        return FinishOnPool(*s, sql, loc);
      });
}

boost::asio::awaitable<Result<void>> Tx::Commit(std::source_location loc) {
  return Finish("COMMIT", loc);
}

boost::asio::awaitable<Result<void>> Tx::Rollback(std::source_location loc) {
  return Finish("ROLLBACK", loc);
}

}  // namespace store
