#pragma once
// A MariaDB server of one test program's own, which the test may kill and start again:
// its own data directory, socket and loopback port, the schema loaded into "vesperine".
// Started with scripts/mariadb.sh, as the test script starts the shared one.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.hpp"

namespace testsupport {

class PrivateDb {
 public:
  PrivateDb();   // throws when the server cannot be started
  ~PrivateDb();  // stops the server
  PrivateDb(const PrivateDb&) = delete;
  PrivateDb& operator=(const PrivateDb&) = delete;

  // The server dies at once, as by a crash; Start brings it back on the same port.
  void Kill();
  void Start();
  // The server stops answering, as a stalled host does: connections stay open, nothing
  // comes back, until Resume.
  void Pause();
  void Resume();

  const std::string& Dsn() const { return dsn_; }
  // One statement through the command-line client; throws on failure.
  std::string Query(const std::string& sql) const;

 private:
  TempDir dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool paused_ = false;
  std::string dsn_;
};

}  // namespace testsupport
