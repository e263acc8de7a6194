// What a peer cannot make the engine do: hold a connection without progress, take more
// connections than the cap, or smuggle a request through a body framing peers disagree on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/context.hpp"
#include "http/engine.hpp"
#include "http/upgrade.hpp"
#include "metrics/metrics.hpp"
#include "support/engine_thread.hpp"
#include "support/http_client.hpp"
#include "support/raw_connection.hpp"
#include "support/tcp_forwarder.hpp"

namespace {

using boost::asio::awaitable;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// 32 MiB, so that the answer is still unfinished while the peer reads nothing; the deadline test
// expects fewer bytes than this to arrive.
constexpr size_t kBigAnswer = 32 * 1024 * 1024;

// An engine on a loopback port, fully configured before it listens and served in the background
// once the constructor ends. Its handlers run on engine threads, so the sockets they share with a
// test stay behind held_lock.
struct Served {
  explicit Served(http::Limits limits, std::optional<http::TrustedProxies> trusted = {}) {
    auto api = engine.Group("/api/");
    api.GET("echo", [](http::Context& c) -> awaitable<void> {
      c.Data(200, "text/plain", c.Query("q").value_or(""));
      co_return;
    });
    api.POST("echo", [](http::Context& c) -> awaitable<void> {
      c.Data(200, "text/plain", c.Body());
      co_return;
    });
    api.GET("big", [](http::Context& c) -> awaitable<void> {
      c.Data(200, "text/plain", std::string(kBigAnswer, 'x'));
      co_return;
    });
    // Holds upgraded sockets until told to let them go.
    api.GET("socket", [this](http::Context& c) -> awaitable<void> {
      auto up = http::TakeUpgrade(c);
      if (!up) {
        // The status tells the two kinds of refusal apart: 503 when the socket cap is reached, 400
        // for every other reason.
        c.Data(up.error() == http::UpgradeRefusal::TooManySockets ? 503 : 400, "text/plain",
               "refused");
        co_return;
      }
      std::lock_guard guard(held_lock);
      // Moved out of the coroutine, the socket outlives the handler and keeps its place in the
      // socket cap until held is cleared.
      held.push_back(std::move(*up));
    });
    engine.SetLimits(limits);
    // No value leaves the engine's default, which trusts loopback. An empty TrustedProxies is a
    // value too, and trusts no one.
    if (trusted) engine.SetTrustedProxies(std::move(*trusted));
    engine.SetThreads(2);
    // Port 0 lets the system pick a free port, so the real number can be read only after Listen.
    EXPECT_TRUE(engine.Listen("127.0.0.1:0"));
    port = engine.Port();
    serving.emplace(engine);
  }
  // The serving thread goes first, so that no handler can still add to held. The sockets go next:
  // held is declared before engine, and by member order alone they would be destroyed after it.
  ~Served() {
    serving.reset();
    held.clear();
  }
  // Destroying the sockets is what gives their places in the socket cap back.
  void LetSocketsGo() {
    std::lock_guard guard(held_lock);
    held.clear();
  }
  std::size_t HeldSockets() {
    std::lock_guard guard(held_lock);
    return held.size();
  }
  std::mutex held_lock;
  std::vector<http::UpgradeSocket> held;
  http::Engine engine;
  uint16_t port = 0;
  std::optional<testkit::EngineThread> serving;  // after engine: stops it first
};

// Fields not named here keep their defaults; tests about max_connections_per_client or max_sockets
// set those on the returned value. With max_connections left at 0, connections are still accepted.
http::Limits Limits(milliseconds read, milliseconds idle, size_t max_connections = 0) {
  return {.read_timeout = read, .idle_timeout = idle, .max_connections = max_connections};
}

// The echo of a new connection, tried again while the server still turns it away.
std::string EchoOnceAPlaceIsFree(uint16_t port, const std::string& text) {
  std::string body;
  // The server notices a closed connection some time after the client drops it, so a first try may
  // come too early. 100 tries, 20 ms apart after each failure, give it about two seconds; an empty
  // result means that no try was answered.
  for (int i = 0; i < 100 && body.empty(); ++i) {
    try {
      body = testkit::Get(port, "/api/echo?q=" + text).body;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return body;
}

TEST(Deadlines, StalledRequestsAreClosedAtTheReadDeadlineWhileOthersAreServed) {
  const auto read = milliseconds(500);
  // With an idle limit of 30 s, a close after about half a second can come only from the read
  // deadline.
  Served s(Limits(read, std::chrono::seconds(30)));
  struct Case {
    const char* name;
    const char* sent;
    bool trickle;  // a byte every 50 ms after `sent`: progress too slow to count
  };
  const Case cases[] = {
      {"nothing at all", "", false},
      {"a header that stops", "GET /api/echo?q=1 HTTP/1.1\r\nHost: x\r\n", false},
      {"a header sent byte by byte", "GET /api/echo?q=1 HTTP/1.1\r\nHost: x\r\n", true},
      {"a body that stops short",
       "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", false},
      {"a body sent byte by byte",
       "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    // Taken before connecting, so the measured time includes all of the server's own wait and
    // cannot come out shorter than the deadline.
    auto started = Clock::now();
    testkit::RawConnection stalled(s.port);
    ASSERT_TRUE(stalled.Send(c.sent)) << c.name;
    std::atomic<bool> stop{false};
    // Ends at once for the cases that do not trickle. Otherwise it sends about ten bytes within
    // the 500 ms deadline, while the 100000-byte body would need some 83 minutes: a deadline
    // renewed by each byte would not close the connection.
    std::thread trickle([&] {
      while (c.trickle && !stop && stalled.Send("a")) std::this_thread::sleep_for(milliseconds(50));
    });
    EXPECT_EQ(testkit::Get(s.port, "/api/echo?q=other").body, "other") << c.name;
    auto got = stalled.ReadUntilClosed();
    auto waited = Clock::now() - started;
    // Stop and join come before the assertions: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    stop = true;
    trickle.join();
    ASSERT_TRUE(got.has_value()) << c.name << ": still open";
    EXPECT_EQ(*got, "") << c.name;
    EXPECT_GE(waited, read) << c.name;
  }
}

TEST(Deadlines, AnIdleKeepAliveConnectionIsClosed) {
  // The read deadline lies beyond the client's patience: only the idle one can close.
  Served s(Limits(std::chrono::seconds(30), milliseconds(300)));
  testkit::RawConnection idle(s.port, std::chrono::seconds(5));
  ASSERT_TRUE(idle.Send("GET /api/echo?q=first HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto answer = idle.Read(1);
  ASSERT_NE(answer.find("HTTP/1.1 200 OK"), std::string::npos) << answer;
  // Header and body may arrive in separate reads, so a second one is made when the first brought
  // the header alone.
  if (answer.find("first") == std::string::npos) answer += idle.Read(1);
  EXPECT_NE(answer.find("first"), std::string::npos) << answer;
  auto rest = idle.ReadUntilClosed();
  ASSERT_TRUE(rest.has_value()) << "still open";
  EXPECT_EQ(*rest, "");

  // A next request within the idle time is served on the same connection.
  testkit::HttpClient busy(s.port);
  // Each pause of 100 ms is a third of the idle limit, so neither request comes too late.
  for (const char* q : {"a", "b"}) {
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(busy.Send({"GET", std::string("/api/echo?q=") + q}).body, q);
  }
}

TEST(Deadlines, AnAnswerThePeerDoesNotReadEndsAtTheDeadline) {
  // The idle limit of 30 s lies beyond the 10 s that the test waits, so the close has to come from
  // the 300 ms limit.
  Served s(Limits(milliseconds(300), std::chrono::seconds(30)));
  // Counted before connecting: the waits below look for a rise above this number and a return to
  // it, not for zero.
  const int64_t open_before = metrics::OpenSockets();
  testkit::RawConnection lazy(s.port, std::chrono::seconds(5));
  ASSERT_TRUE(lazy.Send("GET /api/big HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The server lets go of the connection at the deadline, while the peer still reads
  // nothing: once it reads, a late timer would see the answer finish.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both waits share the one give_up time. The condition is checked once more at the end, so one
  // that comes true during the last sleep still counts.
  auto wait_for = [&](auto done) {
    while (!done() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(milliseconds(20));
    return done();
  };
  // The rise has to be seen first: before the connection is accepted the count still equals
  // open_before, and the second wait would pass at once.
  ASSERT_TRUE(wait_for([&] { return metrics::OpenSockets() > open_before; })) << "not accepted";
  ASSERT_TRUE(wait_for([&] { return metrics::OpenSockets() == open_before; }))
      << "the server still holds the connection";
  auto got = lazy.ReadUntilClosed();
  ASSERT_TRUE(got.has_value()) << "still open";
  // What was already on its way may still arrive, header included. Fewer bytes than the body alone
  // prove that the answer was cut off.
  EXPECT_LT(got->size(), kBigAnswer);
}

TEST(ConnectionCap, ConnectionsAboveTheCapAreClosedAtOnce) {
  Served s(Limits(std::chrono::seconds(30), std::chrono::seconds(30), 2));
  auto first = std::make_unique<testkit::HttpClient>(s.port);
  testkit::HttpClient second(s.port);
  // A client can connect before the server has accepted it. The answers prove that both
  // connections hold their places before the third one comes.
  EXPECT_EQ(first->Send({"GET", "/api/echo?q=1"}).body, "1");
  EXPECT_EQ(second.Send({"GET", "/api/echo?q=2"}).body, "2");

  testkit::RawConnection third(s.port);
  // The result of Send is ignored, since the server may have closed the connection already.
  third.Send("GET /api/echo?q=3 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto refused = third.ReadUntilClosed();
  ASSERT_TRUE(refused.has_value()) << "kept waiting";
  EXPECT_EQ(*refused, "");

  // A freed place is taken again.
  first.reset();
  EXPECT_EQ(EchoOnceAPlaceIsFree(s.port, "again"), "again");
  EXPECT_EQ(second.Send({"GET", "/api/echo?q=still"}).body, "still");
}

TEST(Framing, TransferCodingsOtherThanExactlyChunkedAre400AndClose) {
  Served s(Limits(std::chrono::seconds(5), std::chrono::seconds(5)));
  // Sent after each header: a chunked "hello", then a request that must never run on its own.
  const std::string chunked_body = "5\r\nhello\r\n0\r\n\r\n";
  // Its Connection: close ends the connection in the accepted cases too, so that ReadUntilClosed
  // returns there.
  const std::string smuggled =
      "GET /api/echo?q=smuggled HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* framing;  // header lines after the request line and Host
    const char* version;
    bool accepted;
  };
  // The chunked body is 15 bytes long. A reader going by Content-Length: 30 would also swallow the
  // first 15 bytes of the next request, while one going by chunks stops before it; hence both
  // headers together are refused in either order. The coding's name matches in any letter case,
  // but a list, a repeated line or HTTP/1.0 is refused.
  const Case cases[] = {
      {"Transfer-Encoding: chunked\r\n", "1.1", true},
      {"Transfer-Encoding: Chunked\r\n", "1.1", true},
      {"Transfer-Encoding: gzip\r\n", "1.1", false},
      {"Transfer-Encoding: xchunked\r\n", "1.1", false},
      {"Transfer-Encoding: chunked, identity\r\n", "1.1", false},
      {"Transfer-Encoding: identity, chunked\r\n", "1.1", false},
      {"Transfer-Encoding: gzip, chunked\r\n", "1.1", false},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "1.1", false},
      {"Transfer-Encoding: gzip\r\nContent-Length: 30\r\n", "1.1", false},
      {"Content-Length: 30\r\nTransfer-Encoding: chunked\r\n", "1.1", false},
      {"Transfer-Encoding: chunked\r\nContent-Length: 30\r\n", "1.1", false},
      {"Transfer-Encoding: chunked\r\n", "1.0", false},
  };
  for (const auto& c : cases) {
    testkit::RawConnection conn(s.port);
    // All goes out in one send, so the second request directly follows the body whose framing is
    // in question.
    conn.Send(std::string("POST /api/echo HTTP/") + c.version + "\r\nHost: x\r\n" + c.framing +
              "\r\n" + chunked_body + smuggled);
    auto got = conn.ReadUntilClosed();
    ASSERT_TRUE(got.has_value()) << c.framing << ": still open";
    if (c.accepted) {
      EXPECT_TRUE(got->starts_with("HTTP/1.1 200 OK\r\n")) << *got;
      // The body follows the blank line directly, which shows that the chunk sizes were taken out.
      EXPECT_NE(got->find("\r\n\r\nhello"), std::string::npos) << *got;
      EXPECT_NE(got->find("\r\n\r\nsmuggled"), std::string::npos) << *got;
      continue;
    }
    EXPECT_TRUE(got->starts_with("HTTP/1.1 400 Bad Request\r\n")) << c.framing << *got;
    EXPECT_NE(got->find("\r\nConnection: close\r\n"), std::string::npos) << *got;
    EXPECT_NE(got->find("\r\nServer: Vesperine\r\n"), std::string::npos) << *got;
    // Either word would show that a handler ran: the GET echoes "smuggled", the POST its decoded
    // body.
    EXPECT_EQ(got->find("smuggled"), std::string::npos) << c.framing << *got;
    EXPECT_EQ(got->find("hello"), std::string::npos) << c.framing << *got;
  }
}

// Open and answered: the connection is being served.
bool Answered(testkit::HttpClient& client, const std::string& q) {
  // The request does not ask for a close, so the connection keeps its place in the caps for as
  // long as the client object lives.
  return client.Send({"GET", "/api/echo?q=" + q}).body == q;
}

// Closed at once, without an answer.
bool RefusedAtOnce(uint16_t port) {
  testkit::RawConnection conn(port);
  conn.Send("GET /api/echo?q=x HTTP/1.1\r\nHost: x\r\n\r\n");
  auto got = conn.ReadUntilClosed();
  // Both halves are needed: no value means that the connection was still open when the wait ended,
  // and any bytes would be an answer.
  return got.has_value() && got->empty();
}

TEST(ConnectionCap, OneClientHoldsAtMostItsShare) {
  // Loopback is no trusted proxy here: 127.0.0.1 is one client like any other.
  auto limits = Limits(std::chrono::seconds(30), std::chrono::seconds(30), 10);
  // With room for 10 connections in all, the refusal of a third can come only from the share of 2.
  limits.max_connections_per_client = 2;
  Served s(limits, http::TrustedProxies());
  auto first = std::make_unique<testkit::HttpClient>(s.port);
  testkit::HttpClient second(s.port);
  ASSERT_TRUE(Answered(*first, "1"));
  ASSERT_TRUE(Answered(second, "2"));
  EXPECT_TRUE(RefusedAtOnce(s.port));

  // Another address is served beside it: a relay that connects from 127.0.0.2.
  testkit::TcpForwarder other("127.0.0.1", s.port, "127.0.0.2");
  testkit::HttpClient third(other.Port());
  EXPECT_TRUE(Answered(third, "3"));

  // A connection that ends gives its place back.
  first.reset();
  // The second client still holds one of the two places, so this passes only once the first one's
  // place is free.
  EXPECT_EQ(EchoOnceAPlaceIsFree(s.port, "again"), "again");
}

TEST(ConnectionCap, ATrustedProxyIsBoundByTheCapAlone) {
  auto limits = Limits(std::chrono::seconds(30), std::chrono::seconds(30), 4);
  limits.max_connections_per_client = 1;
  Served s(limits);  // loopback trusted, as by default
  std::vector<std::unique_ptr<testkit::HttpClient>> open;
  for (int i = 0; i < 4; ++i) {
    open.push_back(std::make_unique<testkit::HttpClient>(s.port));
    EXPECT_TRUE(Answered(*open.back(), std::to_string(i))) << i;
  }
  EXPECT_TRUE(RefusedAtOnce(s.port));
}

TEST(ConnectionCap, UpgradedSocketsCountAgainstACapOfTheirOwn) {
  auto limits = Limits(std::chrono::seconds(30), std::chrono::seconds(30), 10);
  // Lower than the connection cap of 10, so the third upgrade meets this limit first.
  limits.max_sockets = 2;
  Served s(limits);
  const std::string upgrade =
      "GET /api/socket HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  testkit::RawConnection a(s.port), b(s.port);
  ASSERT_TRUE(a.Send(upgrade));
  ASSERT_TRUE(b.Send(upgrade));
  // The handler stores its socket some time after Send returns, so the count is polled for up to
  // about five seconds.
  for (int i = 0; i < 500 && s.HeldSockets() < 2; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(s.HeldSockets(), 2u);

  // They left the connection count, not the socket cap.
  testkit::RawConnection c(s.port);
  ASSERT_TRUE(c.Send(upgrade));
  // Twelve bytes are just the length of "HTTP/1.1 503".
  std::string refused = c.Read(12);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
  testkit::HttpClient plain(s.port);
  EXPECT_TRUE(Answered(plain, "plain"));

  s.LetSocketsGo();
  testkit::RawConnection d(s.port);
  ASSERT_TRUE(d.Send(upgrade));
  // The count starts again from zero after the release, so one held socket is the new one.
  for (int i = 0; i < 500 && s.HeldSockets() < 1; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(s.HeldSockets(), 1u);
}

TEST(Framing, TwoHostLinesAre400AndClose) {
  Served s(Limits(std::chrono::seconds(5), std::chrono::seconds(5)));
  struct Case {
    const char* hosts;
    bool accepted;
  };
  // Two equal lines are refused like two different ones, and a lower-case name counts as the same
  // header even with another line between.
  const Case cases[] = {
      {"Host: a\r\n", true},
      {"Host: a\r\nHost: a\r\n", false},
      {"Host: a\r\nHost: b\r\n", false},
      {"Host: a\r\nX-Other: 1\r\nhost: b\r\n", false},
  };
  for (const auto& c : cases) {
    testkit::RawConnection conn(s.port);
    conn.Send(std::string("GET /api/echo?q=ran HTTP/1.1\r\n") + c.hosts +
              "Connection: close\r\n\r\n");
    auto got = conn.ReadUntilClosed();
    ASSERT_TRUE(got.has_value()) << c.hosts << ": still open";
    if (c.accepted) {
      EXPECT_TRUE(got->starts_with("HTTP/1.1 200 OK\r\n")) << *got;
      continue;
    }
    EXPECT_TRUE(got->starts_with("HTTP/1.1 400 Bad Request\r\n")) << c.hosts << *got;
    // The handler echoes "ran", so its absence shows that the request was refused before reaching
    // it.
    EXPECT_EQ(got->find("ran"), std::string::npos) << c.hosts << *got;
  }
}

}  // namespace
