/*
 * Runs a program in a forked child whose standard error goes to a file, and polls that file and
 * the child's state every 20 ms. status_ stays -1 until WaitForOutput or Wait collects the child's
 * end. From then on the pid is neither signalled nor waited for, because the system may give it to
 * another process.
 */
#include "support/background_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args, const std::string& cwd)
    : errPath_(cwd + "/stderr.log") {
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int fd = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    // The log is opened before the directory changes, since a relative cwd would no longer lead to
    // errPath_ afterwards. A relative program path, in contrast, is looked up from cwd. On failure
    // _exit leaves without flushing buffers copied from the parent.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string BackgroundProcess::Err() const {
  std::ifstream in(errPath_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool BackgroundProcess::WaitForOutput(const std::string& text, int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Err().find(text) != std::string::npos) return true;
    int st = 0;
    // A child ended by SIGTERM (15) gives 143. The file is searched once more after the end,
    // because the text may have been written since the last look.
    if (status_ < 0 && waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return Err().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void BackgroundProcess::Signal(int sig) {
  if (status_ < 0) kill(pid_, sig);
}

int BackgroundProcess::Wait(int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (status_ < 0 && std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

}  // namespace testsupport
