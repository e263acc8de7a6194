#pragma once
// Runs a program as a child process and collects its output and exit status.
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

}  // namespace testsupport
