#pragma once
// Background pools (token counting, database calls) give way to the threads that serve
// sockets: on a loaded machine a live stream's next piece matters more than a record being
// written a little later.
#include <cstddef>

namespace boost::asio {
class thread_pool;
}

namespace utils {

// Gives each of the pool's threads the nice value; threads must be the pool's thread count.
// Blocks until every thread has it. A refusal (a locked-down container) leaves them as they
// are.
void LowerPriority(boost::asio::thread_pool& pool, std::size_t threads, int nice);
// The same for the calling thread.
void LowerThisThread(int nice);

}  // namespace utils
