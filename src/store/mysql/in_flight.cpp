#include <atomic>
#include <cstddef>

#include "store/mysql/mysql.hpp"
#include "store/mysql/on_threads.hpp"

namespace store {
namespace {

// Trivially destructible: database threads may still count while the process exits.
std::atomic<std::size_t> in_flight{0};

}  // namespace

namespace detail {

void BeginInFlight() { in_flight.fetch_add(1); }

void EndInFlight() {
  if (in_flight.fetch_sub(1) == 1) in_flight.notify_all();
}

}  // namespace detail

void WaitForStatementsInFlight() {
  for (std::size_t n = in_flight.load(); n != 0; n = in_flight.load()) in_flight.wait(n);
}

}  // namespace store
