// Results from other threads reach an event loop a few per turn of the loop, in order, and
// what the loop has to do meanwhile (its socket events) runs between the batches.
#include "utils/deliveries.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <thread>
#include <vector>

namespace {

using utils::Deliveries;

TEST(Deliveries, ABurstOfResultsLetsTheLoopsOtherWorkRunBetweenBatches) {
  boost::asio::io_context io;
  const boost::asio::any_io_executor loop = io.get_executor();
  const auto strand = boost::asio::make_strand(io);
  std::vector<int> order;  // results by number; -1 each time the other work ran
  constexpr int kResults = 2 * Deliveries::kPerTurn + 3;
  // From another thread, as a database thread hands them over.
  std::thread([&] {
    for (int i = 0; i < kResults; ++i)
      utils::Deliver(i % 2 ? loop : boost::asio::any_io_executor(strand),
                     [&order, i] { order.push_back(i); });
  }).join();
  // The loop's own work, due after the first results came.
  int ticks = 0;
  std::function<void()> tick = [&] {
    order.push_back(-1);
    if (++ticks < 3) boost::asio::post(io, tick);
  };
  boost::asio::post(io, tick);
  io.run();

  std::vector<int> expected;
  for (int i = 0; i < kResults; ++i) {
    if (i % Deliveries::kPerTurn == 0 && i > 0) expected.push_back(-1);
    expected.push_back(i);
  }
  expected.push_back(-1);
  EXPECT_EQ(order, expected);
}

TEST(Deliveries, ResultsStillWaitingWhenTheLoopGoesAreDropped) {
  auto held = std::make_shared<int>(0);
  {
    boost::asio::io_context io;
    utils::Deliver(io.get_executor(), [held] {});
    utils::Deliver(io.get_executor(), [held] {});
  }
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
