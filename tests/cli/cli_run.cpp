/*
 * Starts a program with posix_spawn in a new session and collects what it printed. Standard input
 * is /dev/null, and standard output and error go to files in a temporary directory; both files are
 * read back into a RunResult once the child ends. The child's environment is the caller's, minus
 * the names in unset_env and set_env, with the set_env entries appended after. Polling gives up
 * after 240 seconds and kills the child, which leaves exit at -1.
 */
#include "cli_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "test_util.h"

extern char** environ;

namespace qtest {

namespace {

// True only when the environ entry is for exactly this name: the entry must be longer than the
// name and have '=' right after it. So "PATH" matches "PATH=/bin" but not "PATHX=1" or a bare
// "PATH".
bool Named(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  TempDir dir;
  const std::string out = dir.file("out"), err = dir.file("err");

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool drop = false;
    for (const std::string& n : options.unset_env) drop = drop || Named(entry, n);
    // An inherited entry whose name is in set_env is dropped here, and the set_env text is
    // appended below, so that name occurs only once. For "A=1" the name compared is "A".
    for (const std::string& s : options.set_env) drop = drop || Named(entry, s.substr(0, s.find('=')));
    if (!drop) env.push_back(entry);
  }
  for (const std::string& s : options.set_env) env.push_back(s);
  std::vector<char*> envp, args;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  // posix_spawn wants char* arrays while argv is const, so a local copy supplies writable buffers;
  // env and argv_copy must outlive the spawn call.
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(&a[0]);
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!options.fd3_file.empty())
    posix_spawn_file_actions_addopen(&actions, 3, options.fd3_file.c_str(), O_RDONLY, 0);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // no terminal to ask for PINs on

  RunResult result;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  // WNOHANG polling every 10 ms lets the deadline be checked. After SIGKILL, the blocking waitpid
  // reaps the child before the output files are read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  int status = 0;
  bool killed = false;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.out = ReadFile(out);
  result.err = ReadFile(err);
  // A child ended by a signal, or killed here, keeps exit at -1; only a normal exit stores its
  // status.
  if (!killed && WIFEXITED(status)) result.exit = WEXITSTATUS(status);
  return result;
}

}  // namespace qtest
