#include "store/mysql/pool.hpp"

#include <fmt/format.h>

namespace store::detail {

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

Result<Lease> Pool::Acquire() {
  std::vector<std::unique_ptr<Connection>> expired;  // closed outside the lock
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + limits_.wait;
  while (true) {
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
    if (open_ < limits_.max_open) break;
    if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && open_ >= limits_.max_open &&
        idle_.empty()) {
      return std::unexpected(
          DbError{fmt::format("all {} database connections are in use", limits_.max_open)});
    }
  }
  ++open_;
  lock.unlock();
  expired.clear();
  auto c = Connection::Open(dsn_);
  if (!c) {
    lock.lock();
    --open_;
    lock.unlock();
    freed_.notify_one();
    return std::unexpected(std::move(c.error()));
  }
  return Lease(this, std::move(*c));
}

void Pool::Return(std::unique_ptr<Connection> c) {
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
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
  }
  freed_.notify_all();
}

}  // namespace store::detail
