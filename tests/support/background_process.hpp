#pragma once
// A child process that runs while the test talks to it; standard error is kept in a file.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& cwd);
  ~BackgroundProcess();  // kills the child if it still runs
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Waits until standard error holds `text` or the child ends; false on timeout or end.
  bool WaitForOutput(const std::string& text, int timeoutSeconds = 30);
  void Signal(int sig);
  // Exit status, or 128 + signal number; -1 when it did not end in time.
  int Wait(int timeoutSeconds = 30);
  std::string Err() const;

 private:
  pid_t pid_ = -1;
  std::string errPath_;
  int status_ = -1;
};

}  // namespace testsupport
