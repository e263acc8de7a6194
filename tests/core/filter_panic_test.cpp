// An exception in a filter in front of the error filter (where the session and
// authorization filters sit): caught by CORS in debug mode, by the engine otherwise.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include "core/middleware.hpp"
#include "http/context.hpp"
#include "http/engine.hpp"
#include "support/captured_stderr.hpp"
#include "support/engine_thread.hpp"
#include "support/http_client.hpp"

namespace {

using boost::asio::awaitable;

// The unreachable co_return makes this function a coroutine. Without it the body would be an
// ordinary function lacking a return value, and the exception would leave the call itself.
awaitable<void> Failing(http::Context&, http::Next) {
  throw std::runtime_error("filter broke");
  co_return;
}

struct Served {
  explicit Served(bool debug) {
    if (debug) engine.Use(core::corsMiddleware());
    engine.Use(Failing);
    engine.Use(core::errorHandler);
    engine.Group("/api/").GET("x", [](http::Context& c) -> awaitable<void> {
      c.Write("handler ran");
      co_return;
    });
    EXPECT_TRUE(engine.Listen("127.0.0.1:0"));
    serving.emplace(engine);
  }
  http::Engine engine;
  std::optional<testkit::EngineThread> serving;  // after engine: stops it first
};

TEST(FilterPanic, DebugModeEndsTheRequestWithWhatWasWritten) {
  Served s(true);
  testing::internal::CaptureStderr();
  auto get = testkit::Get(s.engine.Port(), "/api/x");
  auto options = testkit::Fetch(s.engine.Port(), {"OPTIONS", "/api/x"});
  std::string log = testkit::CapturedStderr();
  EXPECT_EQ(get.status, 200u);
  EXPECT_EQ(get.body, "");
  EXPECT_EQ(options.status, 200u);
  EXPECT_EQ(options.body, R"("ok!")");
  EXPECT_NE(log.find("Panic info is: filter broke"), std::string::npos) << log;
}

TEST(FilterPanic, OtherwiseTheEngineAnswers500AndKeepsServing) {
  Served s(false);
  testing::internal::CaptureStderr();
  testkit::HttpClient client(s.engine.Port());
  auto first = client.Send({"GET", "/api/x"});
  auto second = client.Send({"GET", "/api/x"});
  std::string log = testkit::CapturedStderr();
  EXPECT_EQ(first.status, 500u);
  EXPECT_EQ(second.status, 500u);
  EXPECT_EQ(first.body, "");
  EXPECT_NE(log.find("filter broke"), std::string::npos) << log;
}

}  // namespace
