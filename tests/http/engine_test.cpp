// The engine on its own: routing, redirects, keep-alive, limits, answer assembly.
#include "http/engine.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <thread>

#include "http/context.hpp"
#include "http/upgrade.hpp"
#include "support/http_client.hpp"

namespace {

using boost::asio::awaitable;
using testkit::HttpRequest;

// Each test gets its own engine, served from a background thread on a loopback port, while the
// test body acts as the client.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = engine_.Group("/api/");
    api.GET("echo", [](http::Context& c) -> awaitable<void> {
      // The fallback text lets a test tell a missing parameter from an empty one.
      c.Data(200, "text/plain", c.Query("q").value_or("<none>"));
      co_return;
    });
    api.POST("echo", [](http::Context& c) -> awaitable<void> {
      c.Data(200, "text/plain", c.Body());
      co_return;
    });
    api.GET("twice", [](http::Context& c) -> awaitable<void> {
      c.Status(201);
      c.Status(500);  // the first status stands
      c.Write("a");
      c.Write("b");
      co_return;
    });
    api.GET("length", [](http::Context& c) -> awaitable<void> {
      // Answering the length and not the text keeps the response small when the query is hundreds
      // of kilobytes long.
      c.Data(200, "text/plain", std::to_string(c.Query("text").value_or("").size()));
      co_return;
    });
    api.Any("socket", [](http::Context& c) -> awaitable<void> {
      // Without a valid upgrade request TakeUpgrade gives nothing, and the handler answers through
      // the context as usual. Once it succeeds, the stream belongs to the handler, which must
      // write the whole response and close the socket itself.
      auto up = http::TakeUpgrade(c);
      if (!up) {
        c.Data(400, "text/plain", "not an upgrade");
        co_return;
      }
      // The socket is ours now: answer on it directly.
      std::string raw = "HTTP/1.1 299 Taken\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      co_await boost::asio::async_write(up->stream, boost::asio::buffer(raw),
                                        boost::asio::use_awaitable);
      up->stream.close();
    });
    // Port 0 lets the system choose a free port, so Port can be asked only after Listen. Both
    // happen before the serving thread starts, so the test reads a settled port_.
    ASSERT_TRUE(engine_.Listen("127.0.0.1:0"));
    port_ = engine_.Port();
    engine_.SetThreads(2);
    serving_ = std::thread([this] { (void)engine_.Serve(); });
  }
  void TearDown() override {
    // Serve returns once the engine is stopped, so Stop has to come before the join. One test has
    // already stopped the engine by then, so a second Stop must do no harm.
    engine_.Stop();
    serving_.join();
  }

  http::Engine engine_;
  uint16_t port_ = 0;
  std::thread serving_;
};

TEST_F(EngineTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  testkit::HttpClient client(port_);
  auto first = client.Send({"GET", "/api/echo?q=one"});
  auto second = client.Send({"GET", "/api/echo?q=two"});
  EXPECT_EQ(first.body, "one");
  EXPECT_EQ(second.body, "two");
  EXPECT_TRUE(second.keep_alive);
  EXPECT_FALSE(second.Header("Date").empty());
  EXPECT_EQ(second.Header("Server"), "Vesperine");
}

TEST_F(EngineTest, Http10AndConnectionCloseEndTheConnection) {
  testkit::HttpClient old(port_);
  // The last field is the protocol version, 10 for HTTP/1.0, where the connection ends after the
  // answer unless the client asks otherwise.
  auto r = old.Send({"GET", "/api/echo?q=x", {}, {}, 10});
  EXPECT_EQ(r.body, "x");
  EXPECT_TRUE(old.ServerClosed());

  testkit::HttpClient closing(port_);
  closing.Send({"GET", "/api/echo?q=x", {{"Connection", "close"}}});
  EXPECT_TRUE(closing.ServerClosed());
}

TEST_F(EngineTest, QueryValuesAreDecoded) {
  struct Case {
    const char* target;
    const char* body;
  };
  // A bare + becomes a blank, while %2B stays a plus sign. The first of two equal names wins, but
  // a pair with a broken escape such as %zz is skipped, so the second q answers ok. The name
  // without a value gives an empty text. The path is decoded before routing, so %65cho finds echo.
  for (auto c : {Case{"/api/echo?q=a+b", "a b"}, Case{"/api/echo?q=%E4%BD%A0%2B", "你+"},
                 Case{"/api/echo?q=first&q=second", "first"}, Case{"/api/echo", "<none>"},
                 Case{"/api/echo?q", ""}, Case{"/api/echo?q=%zz&q=ok", "ok"},
                 Case{"/api/%65cho?q=path", "path"}}) {
    auto r = testkit::Get(port_, c.target);
    EXPECT_EQ(r.status, 200u) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(EngineTest, UnknownPathOrMethodIs404) {
  // A known path with the wrong method also gives 404, not 405. Paths are case-sensitive, and an
  // extra segment does not match.
  for (auto [method, target] : {std::pair{"GET", "/api/nothing"}, std::pair{"PUT", "/api/echo"},
                                std::pair{"GET", "/API/echo"}, std::pair{"GET", "/api/echo/x"}}) {
    auto r = testkit::Fetch(port_, {method, target});
    EXPECT_EQ(r.status, 404u) << method << " " << target;
    EXPECT_EQ(r.body, "404 page not found");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain");
  }
}

TEST_F(EngineTest, TrailingSlashRedirectsToTheRoute) {
  auto get = testkit::Get(port_, "/api/echo/?q=1");
  // GET is sent on with 301, but POST needs 307, which tells the client to repeat the same method
  // and body. The query string is kept in the new location.
  EXPECT_EQ(get.status, 301u);
  EXPECT_EQ(get.Header("Location"), "/api/echo?q=1");
  auto post = testkit::Fetch(port_, {"POST", "/api/echo/"});
  EXPECT_EQ(post.status, 307u);
  EXPECT_EQ(post.Header("Location"), "/api/echo");
  // No redirect to a route of another method.
  EXPECT_EQ(testkit::Get(port_, "/api/twice/x/").status, 404u);
}

TEST_F(EngineTest, FirstStatusStandsAndWritesAppend) {
  auto r = testkit::Get(port_, "/api/twice");
  EXPECT_EQ(r.status, 201u);
  EXPECT_EQ(r.body, "ab");
}

TEST_F(EngineTest, LongQueryStringsAreAccepted) {
  // That is 204800 characters, so the expected body is the text 204800.
  std::string text(200 * 1024, 'x');
  auto r = testkit::Get(port_, "/api/length?text=" + text);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, std::to_string(text.size()));
}

TEST_F(EngineTest, HeadersBeyondOneMegabyteAreRefused) {
  // The request line alone is ten bytes and more above 1048576, so the limit covers the target as
  // well as the header fields.
  std::string text(1024 * 1024 + 10, 'x');
  auto r = testkit::Get(port_, "/api/length?text=" + text);
  EXPECT_EQ(r.status, 431u);
}

TEST_F(EngineTest, BodyAfterExpectContinue) {
  HttpRequest req{"POST", "/api/echo", {{"Expect", "100-continue"}}, "payload"};
  testkit::HttpClient client(port_);
  // The interim 100 arrives first as a response of its own, so the final answer needs a separate
  // Read.
  EXPECT_EQ(client.Send(req).status, 100u);
  auto r = client.Read();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "payload");
}

TEST_F(EngineTest, HeadAnswersCarryNoBody) {
  // The socket route is registered for any method, which is what lets HEAD reach a handler here.
  // Content-Length still gives the 14 bytes of the text "not an upgrade", though the body is left
  // out.
  auto r = testkit::Fetch(port_, {"HEAD", "/api/socket"});
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.Header("Content-Length"), "14");
  EXPECT_TRUE(r.body.empty());
}

TEST_F(EngineTest, UpgradeHandsTheSocketOver) {
  auto plain = testkit::Fetch(port_, {"POST", "/api/socket"});
  EXPECT_EQ(plain.status, 400u);
  EXPECT_EQ(plain.body, "not an upgrade");

  auto taken = testkit::Get(port_, "/api/socket",
                            {{"Connection", "Upgrade"},
                             {"Upgrade", "websocket"},
                             {"Sec-WebSocket-Version", "13"},
                             {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  // 299 appears only in the raw text the handler writes, so receiving it shows that the handler
  // had the socket and the engine did not answer in its place.
  EXPECT_EQ(taken.status, 299u);
}

TEST_F(EngineTest, StopClosesIdleConnections) {
  testkit::HttpClient client(port_);
  // One finished request leaves the connection open and idle, the state in which Stop has to close
  // it.
  EXPECT_EQ(client.Send({"GET", "/api/echo?q=1"}).status, 200u);
  engine_.Stop();
  EXPECT_TRUE(client.ServerClosed());
}

TEST(EngineListen, AddressInUseIsTheListenersError) {
  http::Engine first;
  ASSERT_TRUE(first.Listen("127.0.0.1:0"));
  http::Engine second;
  // The first engine still holds the port, so the second cannot bind it. The error has to come
  // back from Listen, before anything is served.
  auto r = second.Listen("127.0.0.1:" + std::to_string(first.Port()));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("already in use"), std::string::npos) << r.error();
  EXPECT_FALSE(http::Engine().Listen("127.0.0.1"));  // no port
}

}  // namespace
