/*
 * Forks and execs a child whose output comes back through two pipes, drained together under a
 * deadline, and builds on that to run bash text with sourced scripts. RunWithScripts assembles a
 * bash argument list, hands it to RunProcess and turns a non-zero status into an exception.
 * ProcessGone stands apart and asks the kernel and /proc about a pid.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace testsupport {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, int timeoutSeconds) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the child's program from inheriting the original pipe ends. The dup2
  // copies on descriptors 1 and 2 do not carry the flag, so those survive the exec.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> argv;
  // The pointers refer into `args`, which outlives the exec. The array is built before fork so
  // that the child allocates nothing.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // The child leaves through _exit, so it runs none of the parent's exit handlers. The caller
    // sees 126 for a failed chdir and 127 for a failed exec.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  ProcessResult r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  // Counts the pipes still open. End of file can arrive only after the parent has closed its own
  // write ends above.
  int open = 2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool killed = false;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // Past the deadline the child is killed once, and the loop goes on in steps of up to a second
    // to collect what is still in the pipes.
    if (left <= 0) {
      if (!killed) ::kill(pid, SIGKILL);
      killed = true;
      left = 1000;
    }
    int n = ::poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[4096];
      ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[k]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[k].fd);
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop.
        fds[k].fd = -1;
        --open;
      }
    }
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  // A child killed at the deadline reports 128 + 9 = 137.
  if (WIFSIGNALED(wstatus)) r.status = 128 + WTERMSIG(wstatus);
  return r;
}

std::string RunWithScripts(const std::string& what, const std::vector<std::string>& scripts,
                           const std::string& text, const std::vector<std::string>& args,
                           int timeoutSeconds) {
  const std::string source = VESPERINE_SOURCE_DIR;
  std::string sources;
  // The empty third element is a placeholder, filled once the `source` commands are known. With
  // scripts a.sh and b.sh and the argument x, bash sees a.sh as $0, b.sh as $1 and x as $2; "shift
  // 1" then makes x $1.
  std::vector<std::string> argv = {"bash", "-c", ""};
  for (size_t i = 0; i < scripts.size(); ++i) {
    // The first script is $0, the others are shifted away before `text` sees its arguments.
    sources += "source \"$" + std::to_string(i) + "\"; ";
    argv.push_back(source + "/scripts/" + scripts[i]);
  }
  const std::string shifts =
      scripts.size() > 1 ? "shift " + std::to_string(scripts.size() - 1) + "; " : "";
  argv[2] = "set -euo pipefail; " + sources + shifts + text;
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = RunProcess("/bin/bash", argv, {}, timeoutSeconds);
  if (run.status != 0) throw std::runtime_error(what + ": " + text + ": " + run.err + run.out);
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

bool ProcessGone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  auto stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  // The command name sits in parentheses and may itself contain ')', so the last one is searched
  // for. The state letter follows after one space. An empty text, from a process that vanished
  // after the kill check, also counts as gone.
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

}  // namespace testsupport
