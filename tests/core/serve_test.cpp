// The built server as a whole process: start-up order, serving, fatal exits, stop.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "support/http_client.hpp"
#include "support/served_binary.hpp"

namespace {

using testsupport::FreePort;

class ServeTest : public testsupport::ServedBinaryTest {
 protected:
  // The second argument is a line of config text, which gives the session cookie its name.
  void WriteConfig(const std::string& listen) {
    WriteConfigText(listen, "  Name = \"CHAT_SESSION_ID\"\n");
  }
};

TEST_F(ServeTest, ServesThenStopsOnTerm) {
  uint16_t port = FreePort();
  WriteConfig("127.0.0.1:" + std::to_string(port));
  auto p = Start();
  ASSERT_TRUE(p.WaitForOutput("http://127.0.0.1:" + std::to_string(port))) << p.Err();
  // Seeded roles and a served route behind the filters.
  EXPECT_EQ(testdb::Scalar("SELECT COUNT(*) FROM quillon_chat_roles"), "17");
  testkit::HttpResponse r;
  for (int i = 0; i < 100 && r.status == 0; ++i) {
    try {
      r = testkit::Fetch(port, testkit::HttpRequest("GET", "/api/user/list"));
    } catch (...) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(r.body, R"({"code":400,"message":"Not Authorized"})");
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(10), 0) << p.Err();
  // The log's last lines, held to be written together, are written at the stop.
  EXPECT_NE(p.Err().find("\tstopping on SIGTERM\n"), std::string::npos) << p.Err();
}

TEST_F(ServeTest, MissingChatRowEndsBeforeListening) {
  testdb::Exec("DELETE FROM quillon_configs WHERE marker = 'chat'");
  WriteConfig("127.0.0.1:" + std::to_string(FreePort()));
  auto p = Start();
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(p.Err().find(" record not found\n"), std::string::npos) << p.Err();
  // No address was announced, so the missing row ended the process before that step.
  EXPECT_EQ(p.Err().find("http://"), std::string::npos);
}

TEST_F(ServeTest, PortInUseIsFatalAfterTheAddressLine) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This socket stays open until the server has exited, which keeps the port taken for the whole
  // run.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(fd, 1);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string listen_at = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  WriteConfig(listen_at);
  auto p = Start();
  EXPECT_EQ(p.Wait(), 1);
  auto err = p.Err();
  auto line = err.find("http://" + listen_at);
  EXPECT_NE(line, std::string::npos) << err;
  // The search starts at the address line, so the bind error counts only if it was written after
  // it.
  EXPECT_NE(err.find("already in use", line), std::string::npos) << err;
  close(fd);
}

TEST_F(ServeTest, MissingRegionFileIsFatal) {
  std::filesystem::remove(dir.file("res/ip2region.db"));
  WriteConfig("127.0.0.1:" + std::to_string(FreePort()));
  auto p = Start();
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(p.Err().find("res/ip2region.db"), std::string::npos) << p.Err();
}

}  // namespace
