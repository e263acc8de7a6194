// A kept-alive connection waits for its next request without first trying to read it, and
// its deadline timer follows the requests lazily: neither may ever leave a request that
// came unread, or close a connection that is still busy.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/context.hpp"
#include "http/engine.hpp"
#include "http/upgrade.hpp"
#include "support/engine_thread.hpp"
#include "support/raw_connection.hpp"

namespace {

using boost::asio::awaitable;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct Served {
  explicit Served(http::Limits limits = {}) {
    auto api = engine.Group("/api/");
    api.GET("echo", [](http::Context& c) -> awaitable<void> {
      c.Data(200, "text/plain", "<" + c.Query("q").value_or("") + ">");
      co_return;
    });
    api.POST("size", [](http::Context& c) -> awaitable<void> {
      c.Data(200, "text/plain", "<" + std::to_string(c.Body().size()) + ">");
      co_return;
    });
    // Takes the socket over and sends back, in a raw answer, the first bytes it reads.
    api.GET("socket", [](http::Context& c) -> awaitable<void> {
      auto up = http::TakeUpgrade(c);
      if (!up) co_return;
      up->stream.expires_after(std::chrono::seconds(3));
      std::string got(64, '\0');
      auto [ec, n] = co_await up->stream.async_read_some(
          boost::asio::buffer(got), boost::asio::as_tuple(boost::asio::use_awaitable));
      got.resize(n);
      std::string raw = "HTTP/1.1 299 Taken\r\nConnection: close\r\n\r\n[" + got + "]";
      co_await boost::asio::async_write(up->stream, boost::asio::buffer(raw),
                                        boost::asio::as_tuple(boost::asio::use_awaitable));
      up->stream.close();
    });
    engine.AllowBody("/api/size", 4 * 1024 * 1024);
    engine.SetLimits(limits);
    engine.SetThreads(1);
    EXPECT_TRUE(engine.Listen("127.0.0.1:0"));
    port = engine.Port();
    serving.emplace(engine);
  }
  http::Engine engine;
  uint16_t port = 0;
  std::optional<testkit::EngineThread> serving;  // after engine: stops it first
};

std::string Get(std::string_view q) {
  return "GET /api/echo?q=" + std::string(q) + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// What the connection sends until `marker` has come; less when it closes or the
// connection's limit passes first.
std::string ReadUntil(testkit::RawConnection& conn, std::string_view marker) {
  std::string got;
  while (got.find(marker) == std::string::npos) {
    auto more = conn.Read(1);
    if (more.empty()) break;
    got += more;
  }
  return got;
}

// One step of a case: bytes to send, a pause after them, and the answer body to wait for
// before the next step (none: go on at once).
struct Step {
  std::string send;
  milliseconds pause{0};
  std::string await;
};

TEST(KeepAliveReads, EveryRequestIsAnsweredHoweverItArrives) {
  Served s;
  const std::string big(300 * 1024, 'b');  // more than one read takes in
  const std::string big_head =
      "POST /api/size HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) +
      "\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  std::vector<Step> one_by_one;
  for (int i = 0; i < 200; ++i) {
    // Appended, not "<" + to_string(): GCC 12 warns of a bound it cannot see (-O2).
    std::string answer = "<";
    answer += std::to_string(i);
    answer += '>';
    one_by_one.push_back({Get(std::to_string(i)), {}, answer});
  }
  const Case cases[] = {
      {"each request after the last answer", one_by_one},
      {"a request cut after its first line, then after its header",
       {{"GET /api/echo?q=cut HTTP/1.1\r\n", milliseconds(20), ""},
        {"Host: x\r\n", milliseconds(20), ""},
        {"\r\n", {}, "<cut>"},
        {Get("after"), {}, "<after>"}}},
      {"two requests in one send, then a third",
       {{Get("one") + Get("two"), {}, "<two>"}, {Get("three"), {}, "<three>"}}},
      {"a request and the start of the next in one send",
       {{Get("first") + "GET /api/echo?q=sec", milliseconds(20), "<first>"},
        {"ond HTTP/1.1\r\nHost: x\r\n\r\n", {}, "<second>"}}},
      {"a body larger than a read, then a small request",
       {{big_head + big, {}, "<" + std::to_string(big.size()) + ">"},
        {Get("small"), {}, "<small>"}}},
      {"a body sent after a pause",
       {{big_head, milliseconds(20), ""},
        {big, {}, "<" + std::to_string(big.size()) + ">"},
        {Get("tail"), {}, "<tail>"}}},
  };
  for (const auto& c : cases) {
    testkit::RawConnection conn(s.port, std::chrono::seconds(5));
    for (const auto& step : c.steps) {
      ASSERT_TRUE(conn.Send(step.send)) << c.name;
      if (step.pause.count()) std::this_thread::sleep_for(step.pause);
      if (step.await.empty()) continue;
      auto got = ReadUntil(conn, step.await);
      ASSERT_NE(got.find(step.await), std::string::npos)
          << c.name << ": no answer " << step.await << ", got: " << got.substr(0, 200);
    }
  }
}

TEST(KeepAliveReads, ABusyConnectionOutlivesItsFirstIdleDeadlineAndClosesOnceIdle) {
  const auto idle = milliseconds(300);
  Served s({.read_timeout = std::chrono::seconds(30), .idle_timeout = idle});
  testkit::RawConnection conn(s.port, std::chrono::seconds(5));
  // Requests for three idle times, each well within the idle time of the last: the timer
  // set for the first deadline fires while the connection is busy and must not close it.
  const auto busy_until = Clock::now() + 3 * idle;
  int i = 0;
  while (Clock::now() < busy_until) {
    const std::string q = std::to_string(i++);
    ASSERT_TRUE(conn.Send(Get(q))) << "closed after " << i - 1 << " requests";
    auto got = ReadUntil(conn, "<" + q + ">");
    ASSERT_NE(got.find("<" + q + ">"), std::string::npos) << "request " << q << ": " << got;
    std::this_thread::sleep_for(idle / 3);
  }
  const auto last = Clock::now();
  auto rest = conn.ReadUntilClosed();
  ASSERT_TRUE(rest.has_value()) << "still open after its idle time";
  EXPECT_EQ(*rest, "");
  EXPECT_GE(Clock::now() - last, idle - milliseconds(idle / 3));
}

// A read that fills all the room it had says nothing about what is left: the socket's
// next owner must find the bytes still waiting there without any new ones coming.
TEST(KeepAliveReads, BytesLeftBehindAFullReadReachTheSocketsNextOwner) {
  Served s;
  // A connection's reads have room for 512 bytes while its requests are small: a header of
  // exactly that length fills one and ends there, and what follows stays in the socket.
  // It is sent while the connection already waits for it, so that the socket's readiness
  // is spent on that read.
  constexpr std::size_t kFirstRead = 512;
  std::string head =
      "GET /api/socket?pad= HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\n"
      "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  head.insert(head.find(" HTTP/1.1"), kFirstRead - head.size(), 'p');
  ASSERT_EQ(head.size(), kFirstRead);
  testkit::RawConnection conn(s.port, std::chrono::seconds(5));
  ASSERT_TRUE(conn.Send(Get("before")));
  ASSERT_NE(ReadUntil(conn, "<before>").find("<before>"), std::string::npos);
  std::this_thread::sleep_for(milliseconds(50));
  ASSERT_TRUE(conn.Send(head + "left-behind"));
  auto got = conn.ReadUntilClosed();
  ASSERT_TRUE(got.has_value()) << "still open";
  EXPECT_NE(got->find("[left-behind]"), std::string::npos) << *got;
}

}  // namespace
