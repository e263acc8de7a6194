#pragma once
// Runs a blocking database call on the module's threads; see utils/off_thread.hpp.
#include <exception>
#include <utility>

#include "store/mysql/db_error.hpp"
#include "store/mysql/turns.hpp"
#include "utils/off_thread.hpp"

namespace store::detail {

// fn, with an exception it throws turned into the error it answers.
template <class T, class Fn>
auto ErrorsAsResults(Fn fn) {
  return [fn = std::move(fn)](auto&... args) mutable -> T {
    try {
      return fn(args...);
    } catch (const std::exception& e) {
      return std::unexpected(DbError{e.what()});
    }
  };
}

// fn() -> Result<...>; an exception it throws becomes the error.
template <class T, class Fn>
boost::asio::awaitable<T> OnThreads(Turns& threads, Turn turn, Fn fn) {
  auto post = [&threads, turn](Turns::Job job) { threads.Post(turn, std::move(job)); };
  return utils::RunOffThreadVia<T>(std::move(post), ErrorsAsResults<T>(std::move(fn)));
}

// The same, the caller waiting at most `within`, then resuming with late() -> T.
template <class T, class Fn, class Late>
boost::asio::awaitable<T> OnThreadsWithin(Turns& threads, Turn turn, Fn fn,
                                          std::chrono::steady_clock::duration within, Late late) {
  auto post = [&threads, turn](Turns::Job job) { threads.Post(turn, std::move(job)); };
  return utils::RunOffThreadViaWithin<T>(std::move(post), ErrorsAsResults<T>(std::move(fn)), within,
                                         std::move(late));
}

}  // namespace store::detail
