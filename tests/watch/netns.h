// Hot-plug tests run inside a private network namespace: a forked child enters a new one,
// so that the uevents the simulator sends reach only the test's own listeners.
#pragma once

#include <functional>
#include <string>

namespace watchtest {

enum class NetnsRun { kPassed, kFailed, kUnavailable };

// Runs body in a child process inside a new network namespace. GoogleTest failures in the
// child are printed there and come back through its exit status; with AddressSanitizer the
// child also checks for leaks before it exits. kUnavailable when the namespace can't be made.
NetnsRun RunInPrivateNetns(const std::function<void()>& body);

// Waits up to timeoutMs for a socket of this namespace bound to the kernel uevent group
// (NETLINK_KOBJECT_UEVENT, group 1): the watch is listening.
bool WaitForUeventListener(int timeoutMs);

// Waits up to timeoutMs until no message waits in the queue of the socket that listens on the
// uevent group: the watch has taken everything sent so far.
bool WaitForUeventQueueEmpty(int timeoutMs);

// Sends one message to the kernel uevent group from a user-space socket (needs CAP_NET_ADMIN),
// shaped as the kernel's but from a port other than the kernel's 0.
bool SendUevent(const std::string& message);

}  // namespace watchtest

// Runs a callable in a private network namespace; skips without root.
#define WATCH_IN_PRIVATE_NETNS(...)                                                   \
  do {                                                                                \
    if (geteuid() != 0) GTEST_SKIP() << "a private network namespace needs root";     \
    ::watchtest::NetnsRun run_ = ::watchtest::RunInPrivateNetns(__VA_ARGS__);         \
    if (run_ == ::watchtest::NetnsRun::kUnavailable)                                  \
      GTEST_SKIP() << "no private network namespace here";                            \
    EXPECT_EQ(run_, ::watchtest::NetnsRun::kPassed) << "see the child's output above"; \
  } while (0)
