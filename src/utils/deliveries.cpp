#include "utils/deliveries.hpp"

#include <utility>

namespace utils {

boost::asio::io_context* LoopOf(const boost::asio::any_io_executor& ex) {
  using LoopExecutor = boost::asio::io_context::executor_type;
  if (const auto* e = ex.target<LoopExecutor>()) return &e->context();
  if (const auto* s = ex.target<boost::asio::strand<LoopExecutor>>())
    return &s->get_inner_executor().context();
  return nullptr;
}

Deliveries::Deliveries(boost::asio::execution_context& context)
    : service(context), io_(static_cast<boost::asio::io_context&>(context)) {}  // see Deliver

void Deliveries::Add(std::move_only_function<void()> result) {
  {
    std::lock_guard lock(mutex_);
    if (shut_) return;  // the loop is gone: nothing can run there
    waiting_.push_back(std::move(result));
    if (scheduled_) return;
    scheduled_ = true;
  }
  boost::asio::post(io_, [this] { RunSome(); });
}

void Deliveries::RunSome() {
  std::move_only_function<void()> batch[kPerTurn];
  std::size_t n = 0;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    while (n < kPerTurn && !waiting_.empty()) {
      batch[n++] = std::move(waiting_.front());
      waiting_.pop_front();
    }
    more = !waiting_.empty();
    scheduled_ = more;
  }
  // Behind the socket events that come meanwhile; queued first, so that a result that
  // throws leaves the rest scheduled.
  if (more) boost::asio::post(io_, [this] { RunSome(); });
  for (std::size_t i = 0; i < n; ++i) std::exchange(batch[i], nullptr)();
}

void Deliveries::shutdown() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
    dropped.swap(waiting_);
  }
}

}  // namespace utils
