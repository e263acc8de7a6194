// The database threads take the earliest turn first, and work of one turn in arrival order.
#include "store/mysql/turns.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace {

using store::detail::NewTurn;
using store::detail::Turn;
using store::detail::Turns;

TEST(Turns, EarlierTurnsGoFirstAndWorkWithoutOneQueuesLast) {
  const Turn early = NewTurn();
  const Turn late = NewTurn();
  std::vector<int> ran;
  std::mutex m;
  auto record = [&](int what) {
    return [&, what] {
      std::lock_guard lock(m);
      ran.push_back(what);
    };
  };
  {
    Turns threads(1);
    std::promise<void> go;
    // Holds the only thread while the rest queues up.
    threads.Post(NewTurn(), [started = go.get_future().share()] { started.wait(); });
    threads.Post(store::detail::kNoTurn, record(5));  // a new turn: after the two above
    threads.Post(late, record(3));
    threads.Post(early, record(1));
    threads.Post(late, record(4));
    threads.Post(early, record(2));
    go.set_value();
  }  // joined: every job ran
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5}));
}

}  // namespace
