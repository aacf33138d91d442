// Runs a program as a child process for the suites of karvel-cli: standard output and error
// captured, no controlling terminal, an optional file on descriptor 3.
#pragma once
#include <string>
#include <vector>

namespace qtest {

struct RunResult {
  int exit = -1;  // the exit status; -1 when it could not start, was killed or timed out
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string fd3_file;              // opened for reading on descriptor 3 when not empty
  std::vector<std::string> set_env;  // NAME=VALUE, replacing the inherited value
  std::vector<std::string> unset_env;
  std::string cwd;
};

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = RunOptions());

}  // namespace qtest
