// The desktop tool run as a program (karvel --screenshot FILE) over two simulated demo keys
// served in-process: it saves its picture and exits with status 0. In a sanitized build the
// status also says that nothing was left behind at exit (the leak check turns leftovers into
// a failing status).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "keysim.h"
#include "test_util.h"

extern char** environ;

namespace {

// Runs the program with stdout and stderr into files; its wait status, or -1 when it could not
// be started or had to be killed after the time limit.
int RunFor(const std::vector<std::string>& args, const std::string& out, const std::string& err,
           std::chrono::seconds limit) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return status;
}

TEST(KarvelProgram, ScreenshotRunOverTwoKeysExitsWithStatusZero) {
  qtest::TempDir dir;
  const std::string devDir = dir.file("dev");
  keysim::Options options;
  options.control_socket = false;
  keysim::Simulator sim(devDir, options);
  for (const char* node : {"sg0", "sg1"}) {
    keysim::KeySpec key;
    key.node = node;
    key.preset = "demo";
    std::string error;
    ASSERT_TRUE(sim.Plug(key, &error)) << error;
  }
  qtest::ScopedEnv devEnv("QUIRNO_DEV_DIR", devDir);
  qtest::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");

  const std::string shot = dir.file("shot.png");
  const std::string err = dir.file("stderr.txt");
  int status = RunFor({KARVEL_PATH, "--screenshot", shot}, dir.file("stdout.txt"), err,
                      std::chrono::seconds(180));
  const std::string diagnostics = qtest::ReadFile(err);
  ASSERT_NE(status, -1) << "karvel did not start or did not end in time\n" << diagnostics;
  ASSERT_TRUE(WIFEXITED(status)) << "karvel ended by signal " << WTERMSIG(status) << "\n" << diagnostics;
  EXPECT_EQ(WEXITSTATUS(status), 0) << diagnostics;
  EXPECT_EQ(diagnostics.find("LeakSanitizer"), std::string::npos) << diagnostics;
  struct stat st {};
  EXPECT_EQ(stat(shot.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0);
  // Both keys were read: each one's node served commands.
  EXPECT_GT(sim.GetStats("sg0").exchanges, 0u);
  EXPECT_GT(sim.GetStats("sg1").exchanges, 0u);
}

}  // namespace
