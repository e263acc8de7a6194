/*
 * Runs a Redis server as a child of the shell scripts and controls it by signals to its pid. The
 * port is picked once in the constructor, so Kill followed by Start returns to the same address. A
 * pid_ of -1 means no server, and paused_ tells whether it is stopped.
 */
#include "support/private_redis.hpp"

#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/process.hpp"

namespace testsupport {

namespace {

std::string Shell(const std::string& text, const std::vector<std::string>& args) {
  return RunWithScripts("private redis", {"redis.sh", "mariadb.sh"}, text, args, 60);
}

}  // namespace

PrivateRedis::PrivateRedis(std::string password) : password_(std::move(password)) {
  port_ = static_cast<uint16_t>(std::stoi(Shell("free_port", {})));
  Start();
}

PrivateRedis::~PrivateRedis() {
  if (pid_ <= 0) return;
  // A stopped process does not act on SIGTERM until it is continued.
  Resume();
  ::kill(pid_, SIGTERM);
  // Waits up to 5 seconds (100 times 50 ms) before resorting to SIGKILL.
  for (int i = 0; i < 100 && !ProcessGone(pid_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!ProcessGone(pid_)) Kill();
}

void PrivateRedis::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  for (int i = 0; i < 200 && !ProcessGone(pid_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Keeps later calls from signalling a pid that is no longer ours.
  pid_ = -1;
  paused_ = false;
}

void PrivateRedis::Start() {
  // Output goes to the log so that stoi reads only the echoed pid. Call after Kill: the previous
  // pid is overwritten.
  pid_ = std::stoi(
      Shell("redis_start \"$1\" \"$2\" \"$3\" >\"$1/start.log\" 2>&1; echo \"$REDIS_PID\"",
            {dir_.path().string(), std::to_string(port_), password_}));
}

void PrivateRedis::Pause() {
  if (pid_ > 0 && !paused_) ::kill(pid_, SIGSTOP);
  paused_ = true;
}

void PrivateRedis::Resume() {
  if (pid_ > 0 && paused_) ::kill(pid_, SIGCONT);
  paused_ = false;
}

std::string PrivateRedis::Cli(const std::vector<std::string>& args, int db) const {
  std::vector<std::string> argv = {"redis-cli",           "-h", "127.0.0.1",       "-p",
                                   std::to_string(port_), "-n", std::to_string(db)};
  if (!password_.empty()) {
    argv.emplace_back("--no-auth-warning");
    argv.emplace_back("-a");
    argv.emplace_back(password_);
  }
  // Options come first, as redis-cli takes the first other word as the command.
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = RunProcess("/usr/bin/redis-cli", argv, {}, 30);
  if (run.status != 0) throw std::runtime_error("redis-cli: " + run.err + run.out);
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

}  // namespace testsupport
