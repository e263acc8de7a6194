#pragma once
// A Redis server of one test program's own, which the test may kill, pause and start
// again: its own directory and loopback port. Started with scripts/redis.sh, as the
// run script starts its Redis.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace testsupport {

class PrivateRedis {
 public:
  explicit PrivateRedis(std::string password = {});  // throws when it cannot start
  ~PrivateRedis();
  PrivateRedis(const PrivateRedis&) = delete;
  PrivateRedis& operator=(const PrivateRedis&) = delete;

  // Gone at once, as by a crash, with everything it held; Start brings it back empty on
  // the same port.
  void Kill();
  void Start();
  // Stops answering while keeping its connections (SIGSTOP), and goes on (SIGCONT).
  void Pause();
  void Resume();

  uint16_t Port() const { return port_; }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  // One command through redis-cli (database `db`); its output without the last line feed.
  std::string Cli(const std::vector<std::string>& args, int db = 0) const;

 private:
  TempDir dir_;
  std::string password_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool paused_ = false;
};

}  // namespace testsupport
