#pragma once
// Runs a blocking database call on the module's threads; see utils/off_thread.hpp.
#include <exception>
#include <utility>

#include "store/mysql/db_error.hpp"
#include "store/mysql/turns.hpp"
#include "utils/off_thread.hpp"

namespace store::detail {

// fn() -> Result<...>; an exception it throws becomes the error.
template <class T, class Fn>
boost::asio::awaitable<T> OnThreads(Turns& threads, Turn turn, Fn fn) {
  auto post = [&threads, turn](Turns::Job job) { threads.Post(turn, std::move(job)); };
  return utils::RunOffThreadVia<T>(std::move(post), [fn = std::move(fn)]() mutable -> T {
    try {
      return fn();
    } catch (const std::exception& e) {
      return std::unexpected(DbError{e.what()});
    }
  });
}

}  // namespace store::detail
