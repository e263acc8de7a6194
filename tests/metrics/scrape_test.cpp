// Scrapes over loopback of a server with metrics on: what a real prompt moves, and what
// the listener answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "core/metrics_endpoint.hpp"
#include "metrics/catalogue.hpp"
#include "support/chat_fixture.hpp"

namespace {

using Samples = std::map<std::string, double>;

// Runs the chat server with a metrics listener beside it, each on its own port. Fetch talks to the
// listener, while the inherited Get talks to the API. Tests compare two scrapes rather than
// absolute counts, so what was counted earlier does not matter.
class MetricsScrape : public chattest::ChatEngine {
 protected:
  void SetUp() override {
    // Port 0 lets the kernel choose a free port; Fetch asks the exporter which one it got.
    server_config.Metrics.Listen = "127.0.0.1:0";
    ChatEngine::SetUp();
    // A skip inside the base SetUp returns only from that function, so it must be checked here
    // before server and db are used.
    if (IsSkipped()) return;
    auto started = core::StartMetrics(server->App(), *db);
    ASSERT_TRUE(started) << started.error();
    exporter = std::move(*started);
    // A successful start may still carry a null exporter, and Fetch dereferences it without a
    // check.
    ASSERT_NE(exporter, nullptr);
  }
  void TearDown() override {
    exporter.reset();  // before the event loop it runs on
    ChatEngine::TearDown();
  }

  testkit::HttpResponse Fetch(const std::string& method, const std::string& target) {
    return testkit::Fetch(exporter->Port(), testkit::HttpRequest(method, target));
  }

  // Every sample of a scrape by its series, labels included.
  Samples Scrape(std::string* text = nullptr) {
    auto r = Fetch("GET", "/metrics");
    // A fatal assertion cannot be used in a function that returns a value, so a bad status is
    // recorded and parsing goes on.
    EXPECT_EQ(r.status, 200u);
    if (text) *text = r.body;
    Samples samples;
    std::istringstream in(r.body);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line.starts_with('#')) continue;
      // The last blank is the divider, so a blank inside a label value does no harm. A line ending
      // in {cause="no_key"} 2 is stored under its full name with labels, with the value 2.
      auto space = line.rfind(' ');
      samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return samples;
  }

  // A missing series gives -1, which a counter cannot hold. A series absent from both scrapes
  // therefore cannot pass for an increase, as -1 is not -1 + 1.
  double Failed(std::string_view cause, const Samples& s) {
    auto it = s.find("vesperine_prompts_failed_total{cause=\"" + std::string(cause) + "\"}");
    return it == s.end() ? -1 : it->second;
  }

  std::unique_ptr<metrics::Exporter> exporter;
};

TEST_F(MetricsScrape, AnsweredPromptMovesItsMetricsAndLeavesNoTextBehind) {
  const auto before = Scrape();
  auto user = AddUser();
  auto socket = OpenChat(user, "chat-m");
  // The gauge may move a little after the handshake returns, so it is polled.
  EXPECT_TRUE(chattest::Eventually([&] {
    return Scrape()["vesperine_chat_sockets"] == before.at("vesperine_chat_sockets") + 1;
  }));
  socket->Send("the secret prompt 0xC0FFEE");
  EXPECT_EQ(socket->ReadThroughEnd(), chattest::UsualFrames());

  std::string text;
  auto after = Scrape(&text);
  // Lookup with at() throws for an unknown series, so a renamed metric fails the test instead of
  // reading as zero.
  auto moved = [&](const std::string& series) { return after.at(series) - before.at(series); };
  EXPECT_EQ(moved("vesperine_prompts_started_total"), 1);
  EXPECT_EQ(moved("vesperine_prompts_answered_total"), 1);
  for (size_t i = 0; i < metrics::kCauses; ++i) {
    auto cause = metrics::CauseName(metrics::Cause(i));
    EXPECT_EQ(Failed(cause, after), Failed(cause, before)) << cause;
  }
  EXPECT_EQ(moved("vesperine_upstream_head_seconds_count"), 1);
  EXPECT_EQ(moved("vesperine_upstream_first_piece_seconds_count"), 1);
  // Only the gaps between pieces are timed here, so three pieces give two observations; the wait
  // for the first has its own histogram.
  EXPECT_EQ(moved("vesperine_upstream_piece_seconds_count"), 2);  // three pieces
  // The user read, the call taken, the key chosen and marked, the exchange recorded.
  EXPECT_GE(moved("vesperine_db_statement_seconds_count"), 5);
  EXPECT_GT(moved("vesperine_db_statement_seconds_sum"), 0);
  EXPECT_EQ(moved("vesperine_db_errors_total"), 0);
  EXPECT_EQ(after.at("vesperine_pool_keys_available"), 1);
  EXPECT_EQ(moved("vesperine_redis_errors_total"), 0);
  // Neither the prompt, the pool key, the user name nor the chat id may appear in names, labels or
  // help text.
  for (const char* secret : {"0xC0FFEE", "secret prompt", chattest::kPoolKey, "alice", "chat-m"})
    EXPECT_THAT(text, testing::Not(testing::HasSubstr(secret)));

  socket.reset();
  EXPECT_TRUE(chattest::Eventually(
      [&] { return Scrape()["vesperine_chat_sockets"] == before.at("vesperine_chat_sockets"); }));
}

TEST_F(MetricsScrape, FailedPromptsCountTheirCause) {
  // One way for a prompt to fail: arrange prepares the upstream or the database just before the
  // chat is opened, and cause is the label that must move.
  struct Case {
    const char* cause;
    std::function<void()> arrange;
    chattest::UserOptions user;
    bool stop = false;  // the prompt is stopped while the upstream keeps silent
  };
  const std::vector<Case> cases = {
      {"account", [] {}, {.name = "broke", .calls = 0}},
      {"upstream_error",
       [&] { fake.Push(fake::ErrorDocument("The server is overloaded", 500)); },
       {.name = "u1"}},
      {"upstream_request", [&] { fake.Push(fake::HtmlError(502)); }, {.name = "u2"}},
      {"stream", [&] { fake.Push(fake::Stream({.break_after = 0})); }, {.name = "u3"}},
      {"cancelled", [&] { fake.Push(fake::Hang()); }, {.name = "u4"}, true},
      // Last: the pool is emptied.
      {"no_key", [] { testdb::Exec("DELETE FROM quillon_api_keys"); }, {.name = "u5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    const auto before = Scrape();
    c.arrange();
    const std::string chat = std::string("chat-") + c.cause;
    auto socket = OpenChat(AddUser(c.user), chat);
    // Counted before sending, so that waiting for one more request means this very prompt has
    // reached the upstream. A stop sent earlier could arrive before there is anything to cancel.
    const size_t requests = fake.Requests().size();
    socket->Send("hi");
    if (c.stop) {
      ASSERT_TRUE(fake.WaitForRequests(requests + 1));
      Get("/api/chat/stop?chat_id=" + chat);
    }
    // Filled by each poll and kept, so the checks below look at the same scrape that showed the
    // failure.
    Samples after;
    EXPECT_TRUE(chattest::Eventually([&] {
      after = Scrape();
      return Failed(c.cause, after) == Failed(c.cause, before) + 1;
    }));
    EXPECT_EQ(after.at("vesperine_prompts_started_total"),
              before.at("vesperine_prompts_started_total") + 1);
    EXPECT_EQ(after.at("vesperine_prompts_answered_total"),
              before.at("vesperine_prompts_answered_total"));
    double failed = 0;
    for (size_t i = 0; i < metrics::kCauses; ++i) {
      auto cause = metrics::CauseName(metrics::Cause(i));
      // The expected cause is already known to have risen by one, so a sum of one over all causes
      // shows that no other cause moved.
      failed += Failed(cause, after) - Failed(cause, before);
    }
    EXPECT_EQ(failed, 1) << "one cause per prompt";
  }
  // The last case deleted the keys, and the gauge follows the table.
  EXPECT_EQ(Scrape().at("vesperine_pool_keys_available"), 0);
}

TEST_F(MetricsScrape, PoolKeysCountOnlyTheSharedPool) {
  auto user = AddUser();
  AddKey("sk-the-users-own-key", 0, user);
  AddKey("sk-second-pool-key");
  // The fixture's own key and the second pool key make two; the key given to the user is left out.
  EXPECT_EQ(Scrape().at("vesperine_pool_keys_available"), 2);
}

TEST_F(MetricsScrape, OnlyMetricsIsServedThere) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
  };
  // A query string does not change the route, a wrong method on the right path gives 405, and a
  // longer path is not found.
  const std::vector<Case> cases = {
      {"GET", "/metrics", 200},
      {"GET", "/metrics?name[]=x", 200},
      {"HEAD", "/metrics", 200},
      {"POST", "/metrics", 405},
      {"GET", "/", 404},
      {"GET", "/api/user/list", 404},
      {"GET", "/metrics/extra", 404},
  };
  for (const auto& c : cases) {
    auto r = Fetch(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    if (c.status == 200 && std::string_view(c.method) == "GET") {
      EXPECT_EQ(r.Header("Content-Type"), metrics::kTextContentType);
      EXPECT_THAT(r.body, testing::HasSubstr("# TYPE vesperine_prompts_started_total counter"));
    }
    if (std::string_view(c.method) == "HEAD") {
      EXPECT_EQ(r.body, "");
      // HEAD announces the length of the text it would have sent, though the body stays empty.
      EXPECT_GT(std::stoul(r.Header("Content-Length")), 0u);
    }
    if (c.status == 405) {
      EXPECT_EQ(r.Header("Allow"), "GET, HEAD");
    }
  }
  // Several scrapes on one kept-alive connection.
  testkit::HttpClient client(exporter->Port());
  // A 404 must not close the connection, or the following requests on this client would fail.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Send(testkit::HttpRequest()).status, 404u);
  EXPECT_EQ(client.Send(testkit::HttpRequest("GET", "/metrics")).status, 200u);
  // And the API's own port knows nothing of it.
  EXPECT_THAT(Get("/metrics").body, testing::Not(testing::HasSubstr("vesperine_")));
}

}  // namespace
