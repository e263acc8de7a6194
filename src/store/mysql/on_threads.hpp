#pragma once
// Runs a blocking database call on the module's threads; see utils/off_thread.hpp.
#include <exception>
#include <utility>

#include "store/mysql/db_error.hpp"
#include "utils/off_thread.hpp"

namespace store::detail {

// fn() -> Result<...>; an exception it throws becomes the error.
template <class T, class Fn>
boost::asio::awaitable<T> OnThreads(boost::asio::thread_pool& threads, Fn fn) {
  return utils::RunOffThread<T>(threads, [fn = std::move(fn)]() mutable -> T {
    try {
      return fn();
    } catch (const std::exception& e) {
      return std::unexpected(DbError{e.what()});
    }
  });
}

}  // namespace store::detail
