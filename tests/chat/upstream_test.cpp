/*
 * Drives the upstream chat client over loopback sockets against a scripted fake server and checks
 * what a caller sees: status, content type, lines, and the way reading ended. A test queues or
 * scripts an answer, runs the request as a coroutine on a thread pool and blocks on its future, so
 * the test thread judges a finished Outcome. Derived fixtures swap in a client with one-second
 * deadlines or put a TLS forwarder in front of the same fake. Connection, handshake and request
 * counts on the server side show reuse and resending, which the answers alone don't reveal. TLS
 * trust is set by a free function and not on the client, so tests that change it affect whatever
 * runs next until it is set again.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "chat/upstream/client.hpp"
#include "chat/upstream/trust.hpp"
#include "support/fake_upstream.hpp"
#include "support/socks5_proxy.hpp"
#include "support/tcp_forwarder.hpp"
#include "support/tls_forwarder.hpp"

namespace {

using boost::asio::awaitable;
using chat::ReadError;
using namespace std::chrono_literals;

// Separates two ways of ending. When failed is set, Send gave no response and the other fields
// keep their defaults; otherwise end says why reading stopped, and it is filled for a good stream
// too, because the end of the body also arrives as an error from ReadLine.
struct Outcome {
  std::optional<chat::RequestError> failed;
  long status = 0;
  std::string content_type;
  std::vector<std::string> lines;
  ReadError end;
};

// Takes the request and the cancellation by value because the coroutine frame must own them after
// the caller has returned. The client is only a reference, so it has to live until the coroutine
// completes.
awaitable<Outcome> Exchange(chat::UpstreamClient& client, chat::UpstreamRequest request,
                            std::shared_ptr<chat::Cancellation> cancel) {
  Outcome out;
  auto response = co_await client.Send(std::move(request), cancel);
  if (!response) {
    out.failed = response.error();
    co_return out;
  }
  out.status = (*response)->Status();
  out.content_type = (*response)->ContentType();
  // Has no limit of its own: it runs until ReadLine returns an error, be it Eof, a cancellation, a
  // deadline or a broken stream. Lines read before that are kept in the outcome.
  for (;;) {
    auto line = co_await (*response)->ReadLine();
    if (!line) {
      out.end = line.error();
      co_return out;
    }
    out.lines.push_back(std::move(*line));
  }
}

// Member order matters here, since destruction runs backwards: the client goes first, then the
// pool, and the fake server last. Derived fixtures replace the client in their constructors,
// before a test sends anything.
class Upstream : public ::testing::Test {
 protected:
  // The key travels in the Authorization header, which lets the concurrent tests give each request
  // its own identity and find it again in the answer.
  chat::UpstreamRequest Request(std::string key = "sk-test") {
    chat::UpstreamRequest r;
    r.url = fake.Url();
    r.body = R"({"model":"gpt-3.5-turbo","messages":[{"role":"user","content":"hi"}]})";
    r.headers = {"Content-Type: application/json", "Authorization: Bearer " + key};
    return r;
  }
  // Blocks the calling thread until the coroutine is done and rethrows an exception that escaped
  // it. The default argument is evaluated at each call, so runs never share a cancellation by
  // accident.
  Outcome Run(chat::UpstreamRequest request,
              std::shared_ptr<chat::Cancellation> cancel = chat::Cancellation::Create()) {
    return boost::asio::co_spawn(pool, Exchange(*client, std::move(request), cancel),
                                 boost::asio::use_future)
        .get();
  }
  // Sends, waits before reading anything so that the transfer runs into its buffer limit,
  // then reads every line.
  Outcome RunAfterALag(std::chrono::milliseconds lag) { return RunAfterALag(lag, Request()); }
  // Unlike Exchange, this leaves status and content type unset, so only the lines and the ending
  // can be checked. The lambda is mutable because it moves the captured request into Send.
  Outcome RunAfterALag(std::chrono::milliseconds lag, chat::UpstreamRequest request) {
    return boost::asio::co_spawn(
               pool,
               [this, lag, request = std::move(request)]() mutable -> awaitable<Outcome> {
                 auto response =
                     co_await client->Send(std::move(request), chat::Cancellation::Create());
                 if (!response) co_return Outcome{.failed = response.error()};
                 // The wait suspends the coroutine and holds no pool thread, so wake-ups for the
                 // response can still be handled during the lag.
                 boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, lag);
                 co_await timer.async_wait(boost::asio::use_awaitable);
                 Outcome o;
                 for (;;) {
                   auto line = co_await (*response)->ReadLine();
                   if (!line) {
                     o.end = line.error();
                     co_return o;
                   }
                   o.lines.push_back(std::move(*line));
                 }
               },
               boost::asio::use_future)
        .get();
  }

  fake::FakeUpstream fake;
  // Outlives the client: the curl thread may still be posting a reader's wake-up into the
  // pool when that reader's result has already been taken.
  boost::asio::thread_pool pool{2};
  std::unique_ptr<chat::UpstreamClient> client = chat::NewUpstreamClient();
};

// Works out the lines a reader should get from a scenario: each chunk is split after its line
// feeds, which stay in the text. Bytes after the last feed of a chunk are left out, and a line
// spread over two chunks is not joined, so it suits scenarios whose chunks hold whole lines.
std::vector<std::string> Events(const fake::Scenario& s) {
  std::vector<std::string> lines;
  for (const auto& chunk : s.chunks) {
    size_t start = 0;
    // The condition assigns nl before anything reads it. For "ab\n\n" the first pass finds 2 and
    // takes three characters, "ab\n"; the second starts at 3, finds 3 and takes "\n"; the third
    // finds nothing.
    for (size_t nl; (nl = chunk.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(chunk.substr(start, nl + 1 - start));
  }
  return lines;
}

TEST_F(Upstream, StreamArrivesLineByLineInOrder) {
  auto scenario = fake::Stream({.pieces = {"Hel", "lo", " there"}});
  fake.Push(scenario);
  auto out = Run(Request());
  // The streamed message is evaluated only when the assertion fails, which is just when failed
  // holds a value to dereference.
  ASSERT_FALSE(out.failed) << out.failed->text;
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.content_type, "text/event-stream");
  EXPECT_EQ(out.lines, Events(scenario));
  EXPECT_EQ(out.end.kind, ReadError::Kind::Eof);

  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].body, Request().body);
  // The fake is asked for header names in lower case, although the request sent them capitalised.
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer sk-test");
  // libcurl can add "Expect: 100-continue" to a POST by itself, which makes the sender wait for an
  // interim answer before the body goes out.
  EXPECT_FALSE(requests[0].headers.contains("expect"));
  // The answer is relayed as it streams: nothing to inflate first.
  EXPECT_FALSE(requests[0].headers.contains("accept-encoding"));
}

TEST_F(Upstream, LinesReachTheReaderWhileTheBodyIsStillOpen) {
  // The whole body would take a quarter of an hour; the first lines must not wait for it.
  fake.Push(
      fake::Stream({.pieces = std::vector<std::string>(20000, "x"), .pieces_per_second = 20}));
  auto first = boost::asio::co_spawn(
      pool,
      [this]() -> awaitable<std::vector<std::string>> {
        auto response = co_await client->Send(Request(), chat::Cancellation::Create());
        std::vector<std::string> lines;
        if (!response) co_return lines;
        for (int i = 0; i < 2; ++i) {
          auto line = co_await (*response)->ReadLine();
          // A read error is not reported here; it leaves the list short, and the size assertion
          // after the future catches it.
          if (line) lines.push_back(*line);
        }
        co_return lines;  // dropping the response ends the transfer
      },
      boost::asio::use_future);
  auto lines = first.get();
  ASSERT_EQ(lines.size(), 2u);
  // The opening event carries the role with empty content, and the blank line that ends the event
  // is delivered as a line of its own.
  EXPECT_EQ(lines[0], "data: " + fake::ChunkJson("assistant", "", "") + "\n");
  EXPECT_EQ(lines[1], "\n");
  // Waits for the count to fall instead of reading it once, as the fake notices the close some
  // time after the response is dropped.
  EXPECT_TRUE(fake.WaitForOpenConnections(0)) << "a dropped response must close its connection";
}

TEST_F(Upstream, LongLinesAndASlowReaderLoseNothing) {
  fake::Scenario s;
  // One line of 3 MiB, 3145728 letters and a feed, so a single line spans many reads.
  s.chunks = {"short\n", std::string(3 << 20, 'l') + "\n"};
  for (int i = 0; i < 2000; ++i)
    s.chunks.push_back(std::to_string(i) + std::string(1000, '.') + "\n");
  // This tail never shows up as a line: the test expects a clean Eof with the unfinished text left
  // out.
  s.chunks.push_back("last line without a line feed");
  fake.Push(s);
  // Let the transfer run into its buffer limit before reading anything.
  auto out = RunAfterALag(300ms);
  // The short line, the long one and the 2000 numbered ones make 2002. The numbered lines start at
  // index 2 in both lists, hence the offset below.
  ASSERT_EQ(out.lines.size(), 2002u);
  EXPECT_EQ(out.lines[0], "short\n");
  EXPECT_EQ(out.lines[1], s.chunks[1]);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(out.lines[2 + i], s.chunks[2 + i]) << i;
  EXPECT_EQ(out.end.kind, ReadError::Kind::Eof);
}

// An HTTP error status is not a failed Send: the caller gets a response and reads its body in one
// piece.
TEST_F(Upstream, ErrorDocumentIsReadWhole) {
  auto doc = fake::ErrorDocument(fake::kQuota, 429);
  fake.Push(doc);
  auto body = boost::asio::co_spawn(
                  pool,
                  [this]() -> awaitable<std::pair<std::string, std::string>> {
                    auto response = co_await client->Send(Request(), chat::Cancellation::Create());
                    // Failures are returned as text in the pair, so the comparisons at the end
                    // print what went wrong.
                    if (!response) co_return std::pair{std::string("send failed"), std::string()};
                    // ASSERT macros expand to a plain return, which a coroutine may not contain,
                    // so checks in here have to be EXPECT.
                    EXPECT_EQ((*response)->Status(), 429);
                    auto all = co_await (*response)->ReadAll();
                    co_return std::pair{std::string((*response)->ContentType()),
                                        all ? *all : "read failed: " + all.error().text};
                  },
                  boost::asio::use_future)
                  .get();
  EXPECT_EQ(body.first, "application/json; charset=utf-8");
  EXPECT_EQ(body.second, doc.chunks[0]);
}

TEST_F(Upstream, CancelBeforeTheHeadersReadsAsCancellation) {
  fake.Push(fake::Hang());
  auto cancel = chat::Cancellation::Create();
  auto pending =
      boost::asio::co_spawn(pool, Exchange(*client, Request(), cancel), boost::asio::use_future);
  // Makes sure the request has reached the fake first; otherwise the cancellation could win the
  // race and test the unsent case instead.
  ASSERT_TRUE(fake.WaitForRequests(1));
  cancel->Cancel();
  auto out = pending.get();
  ASSERT_TRUE(out.failed);
  // Before the headers a cancellation surfaces through the failed Send; once a response exists it
  // surfaces as the kind of the read error.
  EXPECT_TRUE(out.failed->cancelled) << out.failed->text;
  EXPECT_TRUE(fake.WaitForOpenConnections(0)) << "the cancelled request must leave";
}

TEST_F(Upstream, CancelBeforeSendingMakesNoRequest) {
  auto cancel = chat::Cancellation::Create();
  cancel->Cancel();
  auto out = Run(Request(), cancel);
  ASSERT_TRUE(out.failed);
  EXPECT_TRUE(out.failed->cancelled);
  // Zero connections, not just zero requests: a cancellation already in force must stop the client
  // before it connects.
  EXPECT_EQ(fake.Connections(), 0u);
}

TEST_F(Upstream, CancelWhileStreamingStopsReading) {
  fake.Push(
      fake::Stream({.pieces = std::vector<std::string>(20000, "x"), .pieces_per_second = 20}));
  auto cancel = chat::Cancellation::Create();
  // Tells the test thread that a line has been read, so the cancellation lands in the middle of
  // the body.
  std::promise<void> started;
  auto pending = boost::asio::co_spawn(
      pool,
      [&]() -> awaitable<Outcome> {
        Outcome o;
        auto response = co_await client->Send(Request(), cancel);
        if (!response) co_return o;
        bool first = true;
        for (;;) {
          auto line = co_await (*response)->ReadLine();
          if (!line) {
            o.end = line.error();
            co_return o;
          }
          o.lines.push_back(*line);
          // A promise throws when it is set twice, so the exchange lets only the first line
          // signal.
          if (std::exchange(first, false)) started.set_value();
        }
      },
      boost::asio::use_future);
  started.get_future().wait();
  cancel->Cancel();
  cancel->Cancel();  // no further effect
  auto out = pending.get();
  EXPECT_EQ(out.end.kind, ReadError::Kind::Cancelled) << out.end.text;
  EXPECT_TRUE(fake.WaitForOpenConnections(0));
}

TEST_F(Upstream, BrokenStreamReadsAsFailure) {
  fake.Push(fake::Stream({.pieces = {"a", "b", "c", "d"}, .break_after = 2}));
  auto out = Run(Request());
  // The headers had already arrived, so Send succeeds and the break shows only in the way the body
  // ends.
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(out.lines.size(), 6u);  // role line, two pieces, each with its blank line
  EXPECT_EQ(out.end.kind, ReadError::Kind::Failed);
  EXPECT_FALSE(out.end.text.empty());
}

// A transport whose deadlines are short enough for a test.
class UpstreamDeadlines : public Upstream {
 protected:
  UpstreamDeadlines() {
    // The base fixture has already built a client with default settings; this one takes its place
    // before any request is made.
    client = chat::NewUpstreamClient({.connect = 1s, .header = 1s, .stall = 1s});
  }
};

TEST_F(UpstreamDeadlines, ASilentUpstreamFailsTheRequestOrItsBody) {
  // The same silence shows up in two places: before the headers it fails Send, and after them it
  // ends the body as TimedOut.
  fake.Push(fake::Hang());
  auto before_header = Run(Request());
  ASSERT_TRUE(before_header.failed);
  EXPECT_FALSE(before_header.failed->cancelled);
  EXPECT_NE(before_header.failed->text.find("no response header"), std::string::npos)
      << before_header.failed->text;

  fake.Push(fake::Stream({.stall_after = 1}));
  auto in_the_middle = Run(Request());
  ASSERT_FALSE(in_the_middle.failed) << in_the_middle.failed->text;
  EXPECT_EQ(in_the_middle.lines.size(), 4u);  // role line and one piece, each with its blank
  EXPECT_EQ(in_the_middle.end.kind, ReadError::Kind::TimedOut) << in_the_middle.end.text;
  EXPECT_TRUE(fake.WaitForOpenConnections(0)) << "a timed-out transfer must close its connection";
}

TEST_F(UpstreamDeadlines, AReaderThatLagsIsNoStall) {
  fake::Scenario s;
  const std::string line = std::string(1000, 'x') + "\n";
  // 200 lines of 1001 bytes, 200200 in all. If the stall clock kept running while the transfer is
  // paused, the lag of 2.5 seconds against a deadline of one would end it as TimedOut.
  s.chunks.assign(200, line);
  fake.Push(s);
  // The transfer pauses on its full buffer for longer than the stall deadline.
  auto out = RunAfterALag(2500ms);
  EXPECT_EQ(out.lines.size(), 200u);
  EXPECT_EQ(out.end.kind, ReadError::Kind::Eof) << out.end.text;
}

TEST_F(Upstream, TransportFailuresAreErrorsNotCancellations) {
  uint16_t unused;
  {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes at the end of the block, so
    // nothing listens there and a connection is refused.
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    unused = a.local_endpoint().port();
  }
  // Each row fails at a different step: connecting, parsing the URL, and accepting its scheme. The
  // start of the error text tells a parse failure from a failed post.
  struct Case {
    std::string url;
    std::string error_starts;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(unused) + "/v1/chat/completions", "Post \"http://"},
      {"not a url", "parse \"not a url\""},
      {"file:///etc/passwd", "Post \"file:"},
  };
  for (const auto& c : cases) {
    auto request = Request();
    request.url = c.url;
    auto out = Run(request);
    ASSERT_TRUE(out.failed) << c.url;
    EXPECT_FALSE(out.failed->cancelled) << c.url;
    EXPECT_TRUE(out.failed->text.starts_with(c.error_starts)) << out.failed->text;
  }
}

TEST_F(Upstream, ConnectionsAreReusedOnlyWithoutAProxy) {
  // Each run reads its answer to the end before the next begins, which leaves the connection free
  // to serve all three.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(Run(Request()).failed);
  EXPECT_EQ(fake.Connections(), 1u);

  auto proxied = Request();
  // Names under .invalid never resolve, so this can succeed only if the proxy receives the
  // address. The fake itself plays the proxy.
  proxied.url = "http://upstream.invalid/v1/chat/completions";
  proxied.proxy = "http://127.0.0.1:" + std::to_string(fake.Port());
  for (int i = 0; i < 3; ++i) {
    auto out = Run(proxied);
    ASSERT_FALSE(out.failed) << out.failed->text;
    EXPECT_EQ(out.end.kind, ReadError::Kind::Eof);
  }
  // One connection kept from the direct requests plus one for each of the three proxied ones.
  EXPECT_EQ(fake.Connections(), 4u);
  // Through a proxy the request line names the whole address.
  EXPECT_EQ(fake.Requests().back().target, proxied.url);
}

TEST_F(Upstream, AnIdleConnectionTheServerClosedIsNotReused) {
  // Standing between client and fake, the relay lets the test cut an idle connection while the
  // fake keeps running.
  testkit::TcpForwarder relay("127.0.0.1", fake.Port());
  auto request = Request();
  request.url = "http://127.0.0.1:" + std::to_string(relay.Port()) + "/v1/chat/completions";
  ASSERT_FALSE(Run(request).failed);
  ASSERT_FALSE(Run(request).failed);
  EXPECT_EQ(fake.Connections(), 1u);
  // The server side of the idle connection goes away.
  relay.Cut();
  relay.Restore();
  auto out = Run(request);
  ASSERT_FALSE(out.failed) << out.failed->text;
  EXPECT_EQ(out.end.kind, ReadError::Kind::Eof) << out.end.text;
  // The first two requests shared one connection through the relay; the third had to open another.
  EXPECT_EQ(fake.Connections(), 2u);
}

// Answers the first request of each connection, keeping it open, and closes a
// connection at the next request without a word: a server that dropped the connection
// while it sat idle, just as it was reused.
class DropsOnReuse {
 public:
  // Serves one connection at a time: the next is accepted only after the current one is closed.
  // The thread starts in the constructor body, when the acceptor and the flags it uses already
  // exist.
  DropsOnReuse() {
    thread_ = std::thread([this] {
      for (;;) {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        // Reached with an error after Wake shuts the listening socket down; the flag also covers a
        // connection accepted just as stopping began.
        if (ec || stopping_.load()) return;
        ++connections_;
        {
          std::lock_guard guard(mutex_);
          // Publishes the descriptor so that Wake can interrupt a read blocked on this connection.
          current_ = socket.native_handle();
        }
        std::string got;
        char buffer[4096];
        // A pass is one read, not one request, so the counter moves only when a request is
        // complete.
        for (int answered = 0; answered < 2;) {
          const size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
          if (ec) break;
          got.append(buffer, n);
          const auto end = got.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          // Relies on the request carrying this header in exactly this spelling. The 16 is the
          // length of the searched text, and stoul stops at the carriage return after the digits.
          const auto length = got.find("Content-Length: ");
          const size_t body = std::stoul(got.substr(length + 16));
          // A request is complete at the header end, plus 4 for the blank line, plus the body:
          // with end at 200 and a body of 72 it takes 276 bytes.
          if (got.size() < end + 4 + body) continue;
          got.erase(0, end + 4 + body);
          // Counts the request that gets dropped as well as the one that is answered.
          ++requests_;
          if (++answered == 2) break;  // closes without an answer
          // The length of 7 covers "data: " and its line feed. A stated length lets the client see
          // the answer end while the connection stays open.
          const std::string answer =
              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 7\r\n\r\n"
              "data: \n";
          boost::asio::write(socket, boost::asio::buffer(answer), ec);
        }
        // The lock is held over both the reset and the close, so Wake cannot shut down a
        // descriptor number that has been closed and handed out again.
        std::lock_guard guard(mutex_);
        current_ = -1;
        socket.close(ec);
      }
    });
  }
  ~DropsOnReuse() {
    // Must come before the join, or the thread would stay blocked in accept or read and the join
    // would never return.
    Wake();
    thread_.join();
  }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1";
  }
  int Connections() const { return connections_.load(); }
  int Requests() const { return requests_.load(); }

 private:
  // A blocked accept or read wakes up only for a shutdown, not a close.
  void Wake() {
    stopping_.store(true);
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    std::lock_guard guard(mutex_);
    if (current_ >= 0) ::shutdown(current_, SHUT_RDWR);
  }

  // Declared before the acceptor that uses it. It is never run, because every call here is a
  // blocking one.
  boost::asio::io_context io_;
  // Already listening when construction reaches the thread, so Url gives the real port and early
  // connections queue up.
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  // Guards current_, which the serving thread writes and Wake reads from the destroying thread. A
  // value of -1 means no connection is open.
  std::mutex mutex_;
  int current_ = -1;  // the connection being served
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST_F(Upstream, ARequestOnAConnectionThatDiesUnansweredGoesOnceMoreOnAFreshOne) {
  DropsOnReuse server;
  auto request = Request();
  request.url = server.Url();
  for (int i = 0; i < 3; ++i) {
    auto out = Run(request);
    ASSERT_FALSE(out.failed) << i << ": " << out.failed->text;
    // The resend must stay invisible to the caller: one line, neither lost nor doubled.
    EXPECT_EQ(out.lines, std::vector<std::string>{"data: \n"}) << i;
    EXPECT_EQ(out.end.kind, ReadError::Kind::Eof) << out.end.text;
  }
  // The second and third were each sent on the kept connection, dropped, and sent again.
  EXPECT_EQ(server.Connections(), 3);
  // The first request is received once; the second and third are each received twice, dropped and
  // then answered: 1 + 2 + 2.
  EXPECT_EQ(server.Requests(), 5);
}

TEST_F(Upstream, ASocksProxyTunnelsEachRequest) {
  testkit::Socks5Proxy proxy;
  auto scenario = fake::Stream({.pieces = {"through", " the", " tunnel"}});
  auto request = Request();
  // The URL still points at the fake, so the tunnel ends there and its counts cover the proxied
  // traffic too.
  request.proxy = "socks5://127.0.0.1:" + std::to_string(proxy.Port());
  for (int i = 0; i < 2; ++i) {
    fake.Push(scenario);
    auto out = Run(request);
    ASSERT_FALSE(out.failed) << out.failed->text;
    EXPECT_EQ(out.lines, Events(scenario));
    EXPECT_EQ(out.end.kind, ReadError::Kind::Eof) << out.end.text;
  }
  // Through the tunnel the request line names only the path; a proxy's connections are
  // not shared between requests.
  EXPECT_EQ(fake.Requests().back().target, "/v1/chat/completions");
  EXPECT_EQ(proxy.Tunnels(), 2u);
  EXPECT_EQ(fake.Connections(), 2u);
}

TEST_F(Upstream, UnparsableProxyGoesDirect) {
  auto request = Request();
  request.proxy = "::not a proxy::";
  auto out = Run(request);
  ASSERT_FALSE(out.failed) << out.failed->text;
  // A bare path shows that no HTTP proxy was used, since a proxied request line would carry the
  // whole address.
  EXPECT_EQ(fake.Requests().back().target, "/v1/chat/completions");
}

TEST_F(Upstream, EnvironmentProxyAppliesWithoutASetting) {
  std::string proxy = "http://127.0.0.1:" + std::to_string(fake.Port());
  setenv("http_proxy", proxy.c_str(), 1);
  auto request = Request();
  request.url = "http://upstream.invalid/v1/chat/completions";
  auto out = Run(request);
  // The variable belongs to the whole process. It is removed before the assertions because a
  // failing ASSERT returns at once and would leave it set for later tests.
  unsetenv("http_proxy");
  ASSERT_FALSE(out.failed) << out.failed->text;
  EXPECT_EQ(fake.Requests().back().target, request.url);
}

TEST_F(Upstream, ManyConcurrentStreams) {
  constexpr int kStreams = 64;
  // The answer is chosen from the request and not from a queue, as concurrent requests arrive in
  // no fixed order.
  fake.SetScript([](const fake::RecordedRequest& r) {
    return fake::Stream({.pieces = {r.Key(), " ", "done"}, .pieces_per_second = 50});
  });
  std::vector<std::future<Outcome>> pending;
  // Two pool threads carry all 64 exchanges, which works because a waiting coroutine gives its
  // thread back.
  for (int i = 0; i < kStreams; ++i)
    pending.push_back(boost::asio::co_spawn(
        pool, Exchange(*client, Request("sk-" + std::to_string(i)), chat::Cancellation::Create()),
        boost::asio::use_future));
  for (int i = 0; i < kStreams; ++i) {
    auto out = pending[i].get();
    ASSERT_FALSE(out.failed) << out.failed->text;
    ASSERT_EQ(out.lines.size(), 12u);
    // Events take two lines each, text and blank. The role event fills 0 and 1, so the first
    // piece, the key, stands at 2; another stream's key here would mean answers were mixed up.
    EXPECT_EQ(out.lines[2], "data: " + fake::ChunkJson("", "sk-" + std::to_string(i), "") + "\n");
    EXPECT_EQ(out.end.kind, ReadError::Kind::Eof);
  }
}

}  // namespace

namespace {

// A burst of requests is started a few at a time: those cancelled while they wait or run
// end as cancelled, the others run to the end.
TEST_F(Upstream, BurstWithCancellationsEndsEveryRequest) {
  constexpr int kStreams = 80;
  fake.SetScript([](const fake::RecordedRequest& r) {
    // At ten pieces a second a stream lasts long enough for the cancellations to find requests
    // still waiting or running.
    return fake::Stream({.pieces = {r.Key(), " ", "done"}, .pieces_per_second = 10});
  });
  std::vector<std::shared_ptr<chat::Cancellation>> cancels;
  std::vector<std::future<Outcome>> pending;
  for (int i = 0; i < kStreams; ++i) {
    cancels.push_back(chat::Cancellation::Create());
    pending.push_back(boost::asio::co_spawn(
        pool, Exchange(*client, Request("sk-" + std::to_string(i)), cancels.back()),
        boost::asio::use_future));
  }
  for (int i = 0; i < kStreams; i += 2) cancels[i]->Cancel();
  // Cancelled requests are collected as well, so a request that never ended would hang here
  // instead of going unnoticed.
  for (int i = 0; i < kStreams; ++i) {
    auto out = pending[i].get();
    if (i % 2 == 0) {
      // The cancellation may land before the headers or during the body, so either form of a
      // cancelled ending counts.
      const bool cancelled =
          out.failed ? out.failed->cancelled : out.end.kind == ReadError::Kind::Cancelled;
      EXPECT_TRUE(cancelled) << i;
      continue;
    }
    ASSERT_FALSE(out.failed) << out.failed->text;
    EXPECT_EQ(out.lines.size(), 12u);
    EXPECT_EQ(out.end.kind, ReadError::Kind::Eof);
  }
}

}  // namespace

namespace {

// The same transport against an https upstream: the fake behind a TLS server whose
// certificate the client is told to trust.
class UpstreamTls : public Upstream {
 protected:
  // The forwarder member is built before this body runs, so its certificate file can be named
  // here.
  UpstreamTls() { chat::TrustUpstreamCertificates(tls.CertificateFile()); }
  // The trust setting outlives the client and this fixture, so it is replaced here and not left
  // naming this forwarder's certificate.
  ~UpstreamTls() override { chat::TrustUpstreamCertificates({}); }
  // Lets tests with their own forwarder build the same request. Trusting that server's certificate
  // is a separate step they must take first.
  chat::UpstreamRequest TlsRequest(const testkit::TlsForwarder& server) {
    auto request = Request();
    request.url = server.Url();
    return request;
  }
  chat::UpstreamRequest TlsRequest() { return TlsRequest(tls); }
  // Fails the test instead of hanging it when an answer never comes.
  Outcome RunWithin(chat::UpstreamRequest request, std::chrono::seconds limit) {
    auto pending = boost::asio::co_spawn(
        pool, Exchange(*client, std::move(request), chat::Cancellation::Create()),
        boost::asio::use_future);
    if (pending.wait_for(limit) != std::future_status::ready) {
      // Records the failure without returning, because the coroutine still refers to the fixture's
      // client and has to finish before that is destroyed.
      ADD_FAILURE() << "no outcome within " << limit.count() << "s";
      return pending.get();  // the client's own deadlines end it
    }
    return pending.get();
  }

  // Its initialiser reads the port of the fake, a base class member and therefore already running.
  testkit::TlsForwarder tls{"127.0.0.1", fake.Port()};
};

class UpstreamTlsDeadlines : public UpstreamTls {
 protected:
  UpstreamTlsDeadlines() {
    // Built after the UpstreamTls constructor has set the trusted certificate, replacing the
    // default client.
    client = chat::NewUpstreamClient({.connect = 1s, .header = 1s, .stall = 1s});
  }
};

TEST_F(UpstreamTls, StreamArrivesLineByLineInOrder) {
  auto scenario = fake::Stream({.pieces = {"Hel", "lo", " over", " TLS"}});
  fake.Push(scenario);
  auto out = Run(TlsRequest());
  ASSERT_FALSE(out.failed) << out.failed->text;
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.content_type, "text/event-stream");
  EXPECT_EQ(out.lines, Events(scenario));
  EXPECT_EQ(out.end.kind, ReadError::Kind::Eof) << out.end.text;
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].body, Request().body);
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer sk-test");
  EXPECT_EQ(tls.Handshakes(), 1u);
}

TEST_F(UpstreamTls, TheNextRequestsReuseTheKeptConnection) {
  for (int i = 0; i < 3; ++i) {
    // The text differs in each round, so bytes left over from an earlier answer on the kept
    // connection would be noticed.
    auto scenario = fake::Stream({.pieces = {"round ", std::to_string(i)}});
    fake.Push(scenario);
    auto out = Run(TlsRequest());
    ASSERT_FALSE(out.failed) << i << ": " << out.failed->text;
    EXPECT_EQ(out.lines, Events(scenario)) << i;
    EXPECT_EQ(out.end.kind, ReadError::Kind::Eof) << out.end.text;
  }
  // The three counts cover both hops: client to forwarder, its handshake, and forwarder to fake.
  EXPECT_EQ(tls.Connections(), 1u);
  EXPECT_EQ(tls.Handshakes(), 1u);
  EXPECT_EQ(fake.Connections(), 1u);
}

TEST_F(UpstreamTls, AStreamCutOffFailsWhetherOrNotTheServerSaysGoodbye) {
  fake::Scenario mid_line;  // cut inside a data line
  // The first chunk gives the role line and its blank; the second stops inside a line that never
  // gets its feed. That is why two lines are expected, not three.
  mid_line.chunks = {fake::DataLine(fake::ChunkJson("assistant", "", "")), "data: {\"choi"};
  mid_line.break_off = true;
  struct Case {
    const char* name;
    fake::Scenario scenario;
    size_t lines;
  } cases[] = {
      // role line, two pieces, each with its blank
      {"between pieces", fake::Stream({.pieces = {"a", "b", "c", "d"}, .break_after = 2}), 6},
      {"inside a line", mid_line, 2},
  };
  // Each cut is tried with and without the TLS closing message, and both must read as Failed: a
  // polite goodbye does not make a short body complete.
  for (bool close_notify : {true, false}) {
    for (const auto& c : cases) {
      const std::string name =
          std::string(c.name) + (close_notify ? ", close_notify" : ", no close_notify");
      // A new server for each case starts the handshake count at zero. It has its own certificate
      // file, so trust is moved to it before the request.
      testkit::TlsForwarder server("127.0.0.1", fake.Port(), {.close_notify = close_notify});
      chat::TrustUpstreamCertificates(server.CertificateFile());
      fake.Push(c.scenario);
      auto out = Run(TlsRequest(server));
      ASSERT_FALSE(out.failed) << name << ": " << out.failed->text;
      EXPECT_EQ(out.lines.size(), c.lines) << name;
      EXPECT_EQ(out.end.kind, ReadError::Kind::Failed) << name << ": " << out.end.text;
      EXPECT_FALSE(out.end.text.empty()) << name;
      // The connection is not kept for another request.
      fake.Push(fake::Stream({.pieces = {"again"}}));
      auto next = Run(TlsRequest(server));
      ASSERT_FALSE(next.failed) << name << ": " << next.failed->text;
      EXPECT_EQ(next.end.kind, ReadError::Kind::Eof) << name << ": " << next.end.text;
      // One handshake for the stream that was cut and one for the request after it; a count of 1
      // would mean the broken connection had been used again.
      EXPECT_EQ(server.Handshakes(), 2u) << name;
    }
  }
}

TEST_F(UpstreamTlsDeadlines, ASilentUpstreamFailsTheRequestOrItsBody) {
  fake.Push(fake::Hang());
  // Twenty seconds is far beyond the one-second deadlines, so the limit is reached only if they
  // fail to fire.
  auto before_header = RunWithin(TlsRequest(), 20s);
  ASSERT_TRUE(before_header.failed);
  EXPECT_FALSE(before_header.failed->cancelled);
  EXPECT_NE(before_header.failed->text.find("no response header"), std::string::npos)
      << before_header.failed->text;

  fake.Push(fake::Stream({.stall_after = 1}));
  auto in_the_middle = RunWithin(TlsRequest(), 20s);
  ASSERT_FALSE(in_the_middle.failed) << in_the_middle.failed->text;
  EXPECT_EQ(in_the_middle.lines.size(), 4u);  // role line and one piece, each with its blank
  EXPECT_EQ(in_the_middle.end.kind, ReadError::Kind::TimedOut) << in_the_middle.end.text;
  EXPECT_TRUE(fake.WaitForOpenConnections(0)) << "a timed-out transfer must close its connection";
}

TEST_F(UpstreamTls, ACertificateNotTrustedFailsTheRequest) {
  testkit::TlsForwarder other("127.0.0.1", fake.Port());
  struct Case {
    const char* name;
    std::string trusted;  // the bundle in force
  } cases[] = {
      {"default bundle", ""},
      {"another self-signed certificate", other.CertificateFile()},
  };
  for (const auto& c : cases) {
    // The client already exists at this point, so the test also needs a changed bundle to reach
    // its next request.
    chat::TrustUpstreamCertificates(c.trusted);
    auto out = RunWithin(TlsRequest(), 20s);
    ASSERT_TRUE(out.failed) << c.name;
    EXPECT_FALSE(out.failed->cancelled) << c.name;
    EXPECT_TRUE(out.failed->text.starts_with("Post \"https://")) << out.failed->text;
    // The prefix above would fit other transport failures as well; this word ties the error to the
    // certificate check.
    EXPECT_NE(out.failed->text.find("certificate"), std::string::npos) << out.failed->text;
  }
  EXPECT_EQ(fake.Requests().size(), 0u) << "nothing may be sent to a server not trusted";
}

// Answers far larger than one TLS record, cut into records of many sizes, some
// arriving while the reader lags: every byte comes, and none waits for a deadline (a
// stall here is one second).
TEST_F(UpstreamTlsDeadlines, ALargeAnswerInManyRecordsArrivesWhole) {
  fake::Scenario lines_scenario;
  for (int i = 0; i < 600; ++i)
    lines_scenario.chunks.push_back(std::to_string(i) + std::string(700 + i % 97, '.') + "\n");
  lines_scenario.chunks.push_back("a last line without a line feed");
  fake::Scenario one_body = lines_scenario;
  // The same content sent with a length instead of chunked, so both ways of finding the end of the
  // body are covered.
  one_body.chunked = false;
  // Small records stress reassembly: at 7 bytes a record, a line of 702 bytes is spread over more
  // than a hundred. The lag of 300 ms stays below the one-second stall deadline.
  struct Case {
    size_t record_size;
    bool chunked;
    std::chrono::milliseconds lag;
  } cases[] = {
      {0, true, 0ms},  {0, false, 0ms},  {100, true, 0ms},
      {7, false, 0ms}, {0, true, 300ms}, {333, false, 300ms},
  };
  for (const auto& c : cases) {
    testkit::TlsForwarder server("127.0.0.1", fake.Port(), {.record_size = c.record_size});
    chat::TrustUpstreamCertificates(server.CertificateFile());
    const auto& scenario = c.chunked ? lines_scenario : one_body;
    fake.Push(scenario);
    auto out = RunAfterALag(c.lag, TlsRequest(server));
    const std::string name = std::to_string(c.record_size) + (c.chunked ? " chunked" : " length") +
                             " lag " + std::to_string(c.lag.count());
    EXPECT_EQ(out.end.kind, ReadError::Kind::Eof) << name << ": " << out.end.text;
    const auto want = Events(scenario);  // as on plain http, a last unended line is not one
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the
    // expected size.
    ASSERT_EQ(out.lines.size(), want.size()) << name;
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(out.lines[i], want[i]) << name << " line " << i;
  }
}

}  // namespace
