// karvel --help and --version print and exit with status 0 where there is no display at all;
// a plain start there fails, which shows that the display really is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

extern char** environ;

namespace {

// Runs karvel with args, without DISPLAY or WAYLAND_DISPLAY and on the X11 platform, stdout
// into out; its wait status, or -1 when it could not be started or had to be killed.
int RunWithoutDisplay(const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM") continue;
    env.push_back(var);
  }
  env.push_back("QT_QPA_PLATFORM=xcb");
  std::vector<char*> envp;
  for (std::string& var : env) envp.push_back(var.data());
  envp.push_back(nullptr);

  std::vector<std::string> all = {KARVEL_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

TEST(KarvelOptions, HelpAndVersionPrintWithoutADisplay) {
  qtest::TempDir dir;
  const std::string out = dir.file("out.txt");
  struct Case {
    std::vector<std::string> args;
    const char* starts;  // what stdout begins with
  };
  const Case cases[] = {
      {{"--help"}, "Usage: karvel "},
      {{"-h"}, "Usage: karvel "},
      {{"--version"}, "karvel " KARVEL_VERSION "\n"},
      {{"--open", "x.pfx", "--version"}, "karvel " KARVEL_VERSION "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const int status = RunWithoutDisplay(c.args, out);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = qtest::ReadFile(out);
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
  }
  const std::string help = (RunWithoutDisplay({"--help"}, out), qtest::ReadFile(out));
  for (const char* option : {"--open FILE", "--help", "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;

  // The same environment is no place for the window.
  const int status = RunWithoutDisplay({}, out);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
