#include "support/served_binary.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace testsupport {

uint16_t FreePort() {
  // The kernel's choice for a bound-then-closed socket is free for a moment.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

void ServedBinaryTest::LoadEarlierSchema() {
  std::string drop;
  for (const auto& t : testdb::Rows("SHOW TABLES")) drop += "DROP TABLE `" + t.at(0) + "`;";
  testdb::Exec(drop);
  std::ifstream in(VESPERINE_SOURCE_DIR "/tests/support/data/earlier_schema.sql");
  std::stringstream text;
  text << in.rdbuf();
  testdb::Exec(text.str());
  earlier_schema_ = true;
}

void ServedBinaryTest::TearDown() {
  // The next test starts from the current schema.
  if (earlier_schema_) testdb::LoadSchema();
  DbTest::TearDown();
}

}  // namespace testsupport
