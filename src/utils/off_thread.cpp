#include "utils/off_thread.hpp"

#include <atomic>
#include <cstddef>

namespace utils {
namespace {

// Trivially destructible: pool threads may still count while the process exits.
std::atomic<std::size_t> in_flight{0};

}  // namespace

void BeginWorkInFlight() { in_flight.fetch_add(1); }

void EndWorkInFlight() {
  if (in_flight.fetch_sub(1) == 1) in_flight.notify_all();
}

void WaitForWorkInFlight() {
  for (std::size_t n = in_flight.load(); n != 0; n = in_flight.load()) in_flight.wait(n);
}

}  // namespace utils
