#include "netns.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Defined only in ASan builds; the child then runs a leak check before reporting success.
#define WATCHTEST_LEAK_CHECK 1
#endif

namespace watchtest {

namespace {

constexpr int kUnavailableStatus = 77;
constexpr int kLeakStatus = 23;

// The receive-queue bytes of the first socket of this namespace bound to the kernel uevent
// group, or -1 when there is none.
long UeventListenerQueue() {
  // Read under /proc/self, so it lists only sockets of the calling process's namespace.
  std::ifstream table("/proc/self/net/netlink");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string sk, groups;
    int protocol = -1;
    unsigned long port = 0;
    long rmem = -1;
    fields >> sk >> protocol >> port >> groups >> rmem;
    // groups is a hex mask, and 00000001 means exactly group 1; rmem is read from the fifth
    // column.
    if (protocol == NETLINK_KOBJECT_UEVENT && groups == "00000001") return rmem;
  }
  return -1;
}

bool PollUntil(int timeoutMs, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

NetnsRun RunInPrivateNetns(const std::function<void()>& body) {
  // Flushed before fork so buffered output is not written by both processes.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return NetnsRun::kFailed;
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(kUnavailableStatus);
    body();
    // Failures gtest recorded in the child become exit status 1.
    int status = testing::Test::HasFailure() ? 1 : 0;
#ifdef WATCHTEST_LEAK_CHECK
    if (status == 0 && __lsan_do_recoverable_leak_check() != 0) status = kLeakStatus;
#endif
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips exit handlers and destructors copied from the parent.
    _exit(status);
  }
  int status = 0;
  // Retried until waitpid succeeds, for example after an interrupting signal.
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kUnavailableStatus) return NetnsRun::kUnavailable;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return NetnsRun::kPassed;
  if (WIFEXITED(status))
    std::fprintf(stderr, "child exited with %d%s\n", WEXITSTATUS(status),
                 WEXITSTATUS(status) == kLeakStatus ? " (leaks)" : "");
  else if (WIFSIGNALED(status))
    std::fprintf(stderr, "child killed by signal %d\n", WTERMSIG(status));
  return NetnsRun::kFailed;
}

bool WaitForUeventListener(int timeoutMs) {
  return PollUntil(timeoutMs, [] { return UeventListenerQueue() >= 0; });
}

bool WaitForUeventQueueEmpty(int timeoutMs) {
  return PollUntil(timeoutMs, [] { return UeventListenerQueue() == 0; });
}

bool SendUevent(const std::string& message) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return false;
  sockaddr_nl group{};
  group.nl_family = AF_NETLINK;
  group.nl_groups = 1;
  bool ok = sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&group),
                   sizeof group) == static_cast<ssize_t>(message.size());
  close(fd);
  return ok;
}

}  // namespace watchtest
