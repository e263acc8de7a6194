#pragma once
// Runs a program as a child process and collects its output and exit status.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` (argument zero included) in directory `cwd` (empty: the
// current one); kills it after `timeoutSeconds`.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd = {}, int timeoutSeconds = 60);

// Runs a bash `text` with the functions of `scripts` (paths under the source tree's
// scripts/) at hand; its arguments are $1, $2, ... Throws, naming `what`, when it fails;
// the output without its last newlines otherwise.
std::string RunWithScripts(const std::string& what, const std::vector<std::string>& scripts,
                           const std::string& text, const std::vector<std::string>& args,
                           int timeoutSeconds);

// True when process `pid` is gone: reaped by whoever adopted it, or a zombie waiting for that.
bool ProcessGone(pid_t pid);

}  // namespace testsupport
