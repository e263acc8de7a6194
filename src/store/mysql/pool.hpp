#pragma once
// The connection pool: at most 512 open and 32 idle connections, each used for at most an
// hour. Blocking; used only on the database module's own threads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "store/mysql/connection.hpp"

namespace store::detail {

struct PoolLimits {
  size_t max_open = 512;
  size_t max_idle = 32;
  std::chrono::steady_clock::duration lifetime = std::chrono::hours(1);
  std::chrono::steady_clock::duration wait = std::chrono::seconds(30);  // for a free slot
};

class Pool;

// A connection taken from the pool; goes back (or away, when broken) on destruction.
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
  Pool(Dsn dsn, PoolLimits limits) : dsn_(std::move(dsn)), limits_(limits) {}
  ~Pool();

  Result<Lease> Acquire();
  void Return(std::unique_ptr<Connection> c);

 private:
  Dsn dsn_;
  PoolLimits limits_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;  // most recently used last
  size_t open_ = 0;
};

}  // namespace store::detail
