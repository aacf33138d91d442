// Two processes on one simulated key: what one writes the other reads, and a PIN change
// waits while another process holds the application's lock file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "CApplicationBase.h"
#include "key_fixture.h"

// Passed to posix_spawn so the child inherits the variables set by ScopedEnv.
extern char** environ;

namespace {

using Bytes = std::vector<unsigned char>;

// These variables carry the role, device name and ready-file path from the parent to the child
// process.
constexpr char kRoleEnv[] = "QUIRNO_APP_CHILD_ROLE";
constexpr char kDeviceEnv[] = "QUIRNO_APP_CHILD_DEVICE";
constexpr char kReadyEnv[] = "QUIRNO_APP_CHILD_READY";

// Both processes build the same 3000 bytes from i % 251 so the child can compare what it reads
// with what the parent wrote.
Bytes Pattern() {
  Bytes data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i % 251);
  return data;
}

// The child's work, by role. 0 when everything went as expected.
int ChildWork(const std::string& role, std::string device) {
  DEVHANDLE dev = nullptr;
  if (SKF_ConnectDev(&device[0], &dev) != SAR_OK) return 10;
  char app[] = "Default";
  HAPPLICATION h = nullptr;
  if (SKF_OpenApplication(dev, app, &h) != SAR_OK) return 11;
  int rc = 0;
  if (role == "read") {
    char file[] = "shared";
    Bytes back(4000);
    ULONG len = static_cast<ULONG>(back.size());
    // The buffer is larger than the file; len comes back as the 3000 bytes actually read before
    // the comparison.
    if (SKF_ReadFile(h, file, 0, 4000, back.data(), &len) != SAR_OK) {
      rc = 12;
    } else {
      back.resize(len);
      rc = back == Pattern() ? 0 : 13;
    }
  } else if (role == "change") {
    // Tell the parent we are about to change the PIN, then change it.
    const char* ready = std::getenv(kReadyEnv);
    // The ready file is written before the PIN change starts; with no path given the text goes to
    // /dev/null.
    std::ofstream(ready != nullptr ? ready : "/dev/null") << "ready";
    char oldPin[] = "12345678", newPin[] = "87654321";
    ULONG retry = 0;
    rc = SKF_ChangePIN(h, USER_TYPE, oldPin, newPin, &retry) == SAR_OK ? 0 : 14;
  }
  SKF_CloseApplication(h);
  SKF_DisConnectDev(dev);
  return rc;
}

// Runs as the second process only.
TEST(AppChild, Work) {
  const char* role = std::getenv(kRoleEnv);
  const char* device = std::getenv(kDeviceEnv);
  // Under a normal run the variables are absent and this test is skipped.
  if (role == nullptr || device == nullptr) GTEST_SKIP() << "runs as the second process";
  EXPECT_EQ(ChildWork(role, device), 0);
}

class AppProcesses : public qtest::KeyFixture {
 protected:
  // Re-runs this test binary through /proc/self/exe with only AppChild.Work selected; the
  // ScopedEnv values exist only while spawning and reach the child through environ.
  pid_t Spawn(const std::string& role) {
    qtest::ScopedEnv roleEnv(kRoleEnv, role);
    qtest::ScopedEnv deviceEnv(kDeviceEnv, name_);
    qtest::ScopedEnv readyEnv(kReadyEnv, ready_);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=AppChild.Work";
    char* argv[] = {&self[0], &filter[0], nullptr};
    pid_t child = 0;
    EXPECT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
    return child;
  }
  // Returns the child's exit code, or -1 when it did not exit normally, such as on a signal.
  static int Wait(pid_t child) {
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string ready_ = sim_.LockFile("child-ready");
};

TEST_F(AppProcesses, SecondProcessReadsWhatTheFirstWrote) {
  HAPPLICATION h = Open();
  char file[] = "shared";
  ASSERT_EQ(SKF_CreateFile(h, file, 3000, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
  Bytes data = Pattern();
  ASSERT_EQ(SKF_WriteFile(h, file, 0, data.data(), static_cast<ULONG>(data.size())), SAR_OK);
  EXPECT_EQ(Wait(Spawn("read")), 0);
  EXPECT_EQ(SKF_CloseApplication(h), SAR_OK);
}

TEST_F(AppProcesses, PinChangeWaitsForTheApplicationLock) {
  // The application's lock file, named from the device and application names.
  HAPPLICATION h = Open();
  CApplicationBase* app = CApplicationBase::FindAppByhApp(h);
  ASSERT_NE(app, nullptr);
  // The lock file is named from the application's lock name behind a fixed prefix; it must exist
  // after the close for another process to flock it.
  const std::string lockPath = sim_.LockFile("quirno_flock_" + app->GetLockName());
  EXPECT_EQ(app->GetLockName(), CApplicationBase::MakeLockName(name_, "Default"));
  ASSERT_EQ(SKF_CloseApplication(h), SAR_OK);
  ASSERT_EQ(access(lockPath.c_str(), F_OK), 0) << lockPath;

  // Another process holds the application's lock.
  const int fd = open(lockPath.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The parent holds the exclusive lock the child's PIN change must wait for.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const pid_t child = Spawn("change");
  // Polls every 100 ms for up to 600 rounds, about 60 seconds, until the child writes its ready
  // file.
  for (int i = 0; i < 600 && access(ready_.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(access(ready_.c_str(), F_OK), 0) << "the child never got ready";
  // The command count is sampled after the child is ready; 1.5 seconds later the child must still
  // be running and the key must have seen no new command.
  const uint64_t commands = Commands();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the PIN change did not wait";
  EXPECT_EQ(Commands(), commands) << "the key was asked while the lock was held";
  // Releasing the lock lets the waiting PIN change go ahead and the child exit with 0.
  ASSERT_EQ(flock(fd, LOCK_UN), 0);
  close(fd);
  EXPECT_EQ(Wait(child), 0);

  h = Open();
  char newPin[] = "87654321";
  ULONG retry = 0;
  // The new PIN verifying in this process shows the child's change reached the key.
  EXPECT_EQ(SKF_VerifyPIN(h, USER_TYPE, newPin, &retry), SAR_OK);
  EXPECT_EQ(SKF_CloseApplication(h), SAR_OK);
}

}  // namespace
