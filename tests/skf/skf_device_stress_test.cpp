// Two processes with four threads each connect to one simulated key, read its information
// and random bytes and disconnect, over and over: every result must be right, the key must
// never see a second exchange begin before the first is done, and nobody may hang.
#include <gtest/gtest.h>
#include <skf.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim_keys.h"

extern char** environ;

namespace {

constexpr int kThreads = 4;
// Each thread works for about this long (so that the two processes overlap although the
// second one starts later), and never more than kMaxRounds rounds.
constexpr auto kBudget = std::chrono::seconds(2);
constexpr int kMaxRounds = 400;

// The work of one process. Returns the number of wrong results.
int Work(const std::string& name, const std::string& label) {
  std::atomic<int> wrong{0};
  std::atomic<int> rounds{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto end = std::chrono::steady_clock::now() + kBudget;
      for (int i = 0; i < kMaxRounds && (i == 0 || std::chrono::steady_clock::now() < end); ++i) {
        std::string n = name;
        DEVHANDLE h = nullptr;
        if (SKF_ConnectDev(&n[0], &h) != SAR_OK) {
          ++wrong;
          continue;
        }
        if ((i + t) % 2 == 0) {
          DEVINFO info;
          if (SKF_GetDevInfo(h, &info) != SAR_OK || label != info.Label) ++wrong;
        } else {
          BYTE random[32];
          if (SKF_GenRandom(h, random, sizeof random) != SAR_OK) ++wrong;
        }
        if (SKF_DisConnectDev(h) != SAR_OK) ++wrong;
        ++rounds;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  return rounds.load() == 0 ? 1 : wrong.load();
}

// The second process: this same program, running only this test, with the key's name.
TEST(DeviceStress, Worker) {
  const char* name = std::getenv("QUIRNO_STRESS_DEVICE");
  if (name == nullptr) GTEST_SKIP() << "runs as the second process of TwoProcessesFourThreads";
  EXPECT_EQ(Work(name, "Karvel Demo"), 0);
}

TEST(DeviceStress, TwoProcessesFourThreads) {
  qtest::SimKeys sim;
  ASSERT_TRUE(sim.Plug("sg0", keysim::Kind::Mass2, "demo"));
  const std::string name = sim.Path("sg0");

  qtest::ScopedEnv device("QUIRNO_STRESS_DEVICE", name);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=DeviceStress.Worker";
  char* argv[] = {&self[0], &filter[0], nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);

  EXPECT_EQ(Work(name, "Karvel Demo"), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

  const keysim::Stats stats = sim.GetStats("sg0");
  EXPECT_EQ(stats.interleaved, 0u);
  EXPECT_EQ(stats.protocol_errors, 0u);
  EXPECT_GT(stats.exchanges, 2u * kThreads);
}

}  // namespace
