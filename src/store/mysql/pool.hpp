#pragma once
// The connection pool: at most 512 open and 32 idle connections, each used for at most an
// hour. A task first waits for a slot (in turn, without holding a thread), and only then is a
// connection taken or opened on a database thread, so that no thread ever waits for another
// task to give a connection back.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "store/mysql/connection.hpp"
#include "store/mysql/turns.hpp"
#include "types/guarded_by.hpp"

namespace store::detail {

struct PoolLimits {
  size_t max_open = 512;
  size_t max_idle = 32;
  std::chrono::steady_clock::duration lifetime = std::chrono::hours(1);
  std::chrono::steady_clock::duration wait = std::chrono::seconds(30);  // for a free slot
};

class Pool;

// A connection taken from the pool with its slot; both go back (the connection away, when
// broken) on destruction.
class Lease {
 public:
  Lease() = default;
  Lease(Pool* pool, std::unique_ptr<Connection> c) : pool_(pool), conn_(std::move(c)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }
  explicit operator bool() const { return conn_ != nullptr; }
  void Release();

 private:
  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> conn_;
};

class Pool {
 public:
  // Called on a database thread with the lease, or the error when no slot came in time or
  // the connection could not be opened.
  using Granted = std::move_only_function<void(Result<Lease>&&)>;

  Pool(Dsn dsn, PoolLimits limits) : dsn_(std::move(dsn)), limits_(limits) {}
  ~Pool();

  // Hands a lease to granted on threads, in turn, once a slot is free; waiters for a slot are
  // served in arrival order. threads must outlive every call still waiting.
  void AsyncAcquire(Turns& threads, Turn turn, Granted granted);
  // Never waits: fails at once when every slot is taken. For start-up and tests.
  Result<Lease> TryAcquire();
  void Return(std::unique_ptr<Connection> c);

 private:
  struct Waiter;

  // With a slot held: an idle connection young enough, else a new one. Blocking.
  Result<Lease> TakeConnection();
  // Passes a slot given back to the first waiter, if any.
  void PassSlot(std::unique_lock<std::mutex> lock);
  void TimedOut(const std::shared_ptr<Waiter>& w);
  DbError AllInUse() const;

  Dsn dsn_;
  PoolLimits limits_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_ GUARDED_BY(mutex_);  // most recently used last
  std::deque<std::shared_ptr<Waiter>> waiters_ GUARDED_BY(mutex_);    // oldest first
  // idle, leased and being opened
  size_t open_ GUARDED_BY(mutex_) = 0;
  // slots granted: at most max_open
  size_t held_ GUARDED_BY(mutex_) = 0;
};

}  // namespace store::detail
