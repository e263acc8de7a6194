#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "store/mysql/executor.hpp"

namespace store {
namespace {

using State = Tx::State;

boost::asio::awaitable<Result<detail::Outcome>> RunOnPool(State* s, detail::Statement st) {
  co_return detail::ExecuteLogged(s->impl->config, *s->lease, st, std::chrono::steady_clock::now());
}

// Ends the transaction and gives the connection back, whatever the outcome.
boost::asio::awaitable<Result<void>> FinishOnPool(std::unique_ptr<State> s, std::string sql,
                                                  std::source_location loc) {
  auto r = detail::QueryLogged(s->impl->config, *s->lease, sql, loc);
  s->lease.Release();
  co_return r;
}

Result<void> Closed() { return std::unexpected(DbError{"transaction is not open"}); }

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
  boost::asio::post(impl->threads, [s = std::move(state_)]() mutable {
    detail::QueryLogged(s->impl->config, *s->lease, "ROLLBACK", std::source_location::current());
    s->lease.Release();
  });
}

bool Tx::Open() const { return state_ && state_->lease; }

const DbConfig& Tx::Config() const {
  static const DbConfig fallback = NewDbConfig();
  return state_ ? state_->impl->config : fallback;
}

boost::asio::awaitable<Result<detail::Outcome>> Tx::Run(detail::Statement st) {
  if (!Open()) co_return std::unexpected(DbError{"transaction is not open"});
  co_return co_await boost::asio::co_spawn(
      state_->impl->threads, RunOnPool(state_.get(), std::move(st)), boost::asio::use_awaitable);
}

boost::asio::awaitable<Result<void>> Tx::Finish(std::string_view sql, std::source_location loc) {
  if (!Open()) co_return Closed();
  Mysql::Impl* impl = state_->impl;
  co_return co_await boost::asio::co_spawn(impl->threads,
                                           FinishOnPool(std::move(state_), std::string(sql), loc),
                                           boost::asio::use_awaitable);
}

boost::asio::awaitable<Result<void>> Tx::Commit(std::source_location loc) {
  return Finish("COMMIT", loc);
}

boost::asio::awaitable<Result<void>> Tx::Rollback(std::source_location loc) {
  return Finish("ROLLBACK", loc);
}

}  // namespace store
