#include "store/mysql/pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <exception>

namespace store::detail {

struct Pool::Waiter {
  Waiter(Turns& t, Turn n, Granted g)
      : threads(t), turn(n), timer(t.Executor()), granted(std::move(g)) {}

  Turns& threads;
  Turn turn;
  boost::asio::steady_timer timer;  // the limit of the wait
  Granted granted;
  bool served = false;  // given a slot or timed out; under the pool's mutex
};

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    pool_ = other.pool_;
    conn_ = std::move(other.conn_);
  }
  return *this;
}

Lease::~Lease() { Release(); }

void Lease::Release() {
  if (conn_ && pool_) pool_->Return(std::move(conn_));
  conn_.reset();
}

Pool::~Pool() {
  std::lock_guard lock(mutex_);
  idle_.clear();
}

DbError Pool::AllInUse() const {
  return DbError{fmt::format("all {} database connections are in use", limits_.max_open)};
}

void Pool::AsyncAcquire(Turns& threads, Turn turn, Granted granted) {
  std::unique_lock lock(mutex_);
  if (waiters_.empty() && held_ < limits_.max_open) {
    ++held_;
    lock.unlock();
    threads.Post(turn, [this, g = std::move(granted)]() mutable { g(TakeConnection()); });
    return;
  }
  // Set up under the lock, so that whoever serves the waiter finds its timer running.
  auto w = std::make_shared<Waiter>(threads, turn, std::move(granted));
  w->timer.expires_after(limits_.wait);
  w->timer.async_wait([this, w](const boost::system::error_code& ec) {
    if (!ec) TimedOut(w);
  });
  waiters_.push_back(std::move(w));
}

void Pool::TimedOut(const std::shared_ptr<Waiter>& w) {
  {
    std::lock_guard lock(mutex_);
    if (w->served) return;  // a slot came just before the limit
    w->served = true;
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), w));
  }
  w->granted(std::unexpected(AllInUse()));
}

Result<Lease> Pool::TryAcquire() {
  {
    std::lock_guard lock(mutex_);
    if (!waiters_.empty() || held_ >= limits_.max_open) return std::unexpected(AllInUse());
    ++held_;
  }
  return TakeConnection();
}

void Pool::PassSlot(std::unique_lock<std::mutex> lock) {
  if (waiters_.empty()) {
    --held_;
    return;
  }
  auto w = std::move(waiters_.front());
  waiters_.pop_front();
  w->served = true;
  lock.unlock();
  w->timer.cancel();
  w->threads.Post(w->turn, [this, w] { w->granted(TakeConnection()); });
}

Result<Lease> Pool::TakeConnection() {
  std::vector<std::unique_ptr<Connection>> expired;  // closed outside the lock
  std::unique_lock lock(mutex_);
  while (!idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    if (std::chrono::steady_clock::now() - c->OpenedAt() < limits_.lifetime) {
      lock.unlock();
      expired.clear();
      return Lease(this, std::move(c));
    }
    expired.push_back(std::move(c));
    --open_;
  }
  // Every other open connection holds a slot, and so does this task: there is room.
  ++open_;
  lock.unlock();
  expired.clear();
  Result<std::unique_ptr<Connection>> c = std::unexpected(DbError{});
  try {
    c = Connection::Open(dsn_);
  } catch (const std::exception& e) {
    c = std::unexpected(DbError{e.what()});
  }
  if (!c) {
    lock.lock();
    --open_;
    PassSlot(std::move(lock));
    return std::unexpected(std::move(c.error()));
  }
  return Lease(this, std::move(*c));
}

void Pool::Return(std::unique_ptr<Connection> c) {
  std::vector<std::unique_ptr<Connection>> closing;  // closed after the lock is gone
  std::unique_lock lock(mutex_);
  if (c->Broken()) {
    // A lost connection usually means a restarted server: the idle ones are gone too.
    closing = std::move(idle_);
    idle_.clear();
    open_ -= closing.size() + 1;
    closing.push_back(std::move(c));
  } else if (idle_.size() >= limits_.max_idle) {
    --open_;
    closing.push_back(std::move(c));
  } else {
    idle_.push_back(std::move(c));
  }
  PassSlot(std::move(lock));
}

}  // namespace store::detail
