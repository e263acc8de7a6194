// The built server with [Metrics] Listen: scraped beside the API, and a taken address is fatal.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "support/http_client.hpp"
#include "support/served_binary.hpp"

namespace {

// A loopback socket bound to a port of the kernel's choice; listening when asked.
class BoundPort {
 public:
  // Binds to port 0 and then asks the socket which port the kernel gave it, so the address is
  // known before any server is started.
  explicit BoundPort(bool listen) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (listen) ::listen(fd_, 1);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~BoundPort() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the descriptor as gone. The destructor calls Close again, and by then the same number
    // could belong to another open file.
    fd_ = -1;
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  uint16_t Port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

class ServeMetrics : public testsupport::ServedBinaryTest {
 protected:
  void WriteConfig(const std::string& listen, const std::string& metrics) {
    WriteConfigText(listen, "\n[Metrics]\n  Listen = \"" + metrics + "\"\n");
  }
};

TEST_F(ServeMetrics, ScrapedBesideTheApi) {
  // Both sockets are held at the same time, so the two ports differ; they are released only
  // afterwards for the server to bind.
  BoundPort api(false), scrape(false);
  api.Close();
  scrape.Close();
  WriteConfig(api.Address(), scrape.Address());
  // This single key is what the gauge reports as 1 below.
  testdb::Exec("INSERT INTO quillon_api_keys (user_id, value, last_used_at) VALUES (0, 'sk-a', 0)");
  auto p = Start();
  ASSERT_TRUE(p.WaitForOutput("http://" + api.Address())) << p.Err();
  EXPECT_THAT(p.Err(), testing::HasSubstr("metrics: http://" + scrape.Address() + "/metrics"));
  testkit::HttpResponse r;
  // A status of 0 means no answer yet. Refused connections throw and are retried, with up to 100
  // pauses of 50 ms, about five seconds.
  for (int i = 0; i < 100 && r.status == 0; ++i) {
    try {
      r = testkit::Get(scrape.Port(), "/metrics");
    } catch (...) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(r.status, 200u);
  // The line breaks on both sides pin the whole line, so a value of 10 would not match.
  EXPECT_THAT(r.body, testing::HasSubstr("\nvesperine_pool_keys_available 1\n"));
  EXPECT_THAT(r.body, testing::HasSubstr("\nvesperine_chat_sockets 0\n"));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(10), 0) << p.Err();
}

TEST_F(ServeMetrics, TakenAddressIsFatalBeforeServing) {
  // The second socket keeps listening until the test ends, so the server cannot bind the metrics
  // address.
  BoundPort api(false), taken(true);
  api.Close();
  WriteConfig(api.Address(), taken.Address());
  auto p = Start();
  EXPECT_EQ(p.Wait(), 1);
  auto err = p.Err();
  EXPECT_THAT(err, testing::HasSubstr("listen tcp " + taken.Address() + ": bind:"));
  EXPECT_THAT(err, testing::HasSubstr("already in use"));
  // The API address must not be announced: the failure comes before serving starts.
  EXPECT_THAT(err, testing::Not(testing::HasSubstr("http://" + api.Address())));
}

}  // namespace
