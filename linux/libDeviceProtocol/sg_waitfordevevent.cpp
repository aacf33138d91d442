// The hot-plug watch: listens to the kernel's device events (uevents) on a netlink socket and
// reports a key plugged in (its SCSI-generic node answered INQUIRY with a key signature) or
// any USB SCSI-generic node pulled out.
//
// A USB key shows up as two messages, the generic node first and then its disk:
//   add@/devices/.../usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/scsi_generic/sg3
//   add@/devices/.../usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb
// The first leaves the node name (sg3) pending; the second triggers the key test on it.
// Messages are read by sg_uevent::Parse; only the kernel's are taken (sender port 0), except
// when the device directory is a simulated one (QUIRNO_DEV_DIR), whose simulator announces
// its keys from user space.
//
// Cancellation is sticky: a cancel ends the wait running at that moment or, when none is
// running (between two waits, or before the first), the next one. The wait that ends by it
// takes it away, so one cancel ends exactly one wait.
#include <errno.h>
#include <linux/netlink.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "libDeviceProtocol.h"
#include "sg_uevent.h"

namespace {

// Set by sg_waitforevent_init; cleared by a wait that ends by a cancellation. A wait begun
// unarmed returns at once.
std::atomic<bool> s_bWaiting{false};
// A cancellation no wait has taken yet.
std::atomic<bool> s_cancelPending{false};

constexpr unsigned kInsertionCheckDelaysMs[] = {10, 600, 700, 800};
constexpr int kPollMs = 500;
// Longest pause without a look for a cancellation while an inserted node is being tested.
constexpr unsigned kSleepSliceMs = 100;
constexpr size_t kMessageSize = 4096;
constexpr int kReceiveBufferBytes = 0x1000000;

bool CancelPending() { return s_cancelPending.load(); }

// Takes a pending cancellation away: true when there was one. The wait is disarmed with it.
bool TakeCancel() {
  if (!s_cancelPending.exchange(false)) return false;
  s_bWaiting.store(false);
  return true;
}

// Wakes a wait blocked in poll when a cancellation comes, so that it takes effect at once
// rather than at the next timeout (-1 when it can't be made: the timeout remains).
int WakeFd() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

void DrainWake() {
  uint64_t count;
  if (WakeFd() >= 0) {
    while (read(WakeFd(), &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
    }
  }
}

// Sleeps ms milliseconds in short slices; false as soon as a cancellation is pending.
bool SleepUnlessCancelled(unsigned ms) {
  while (ms > 0) {
    if (CancelPending()) return false;
    unsigned slice = ms < kSleepSliceMs ? ms : kSleepSliceMs;
    timespec ts{static_cast<time_t>(slice / 1000), static_cast<long>(slice % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    ms -= slice;
  }
  return !CancelPending();
}

// The socket of a wait that ended with a report, kept for the next wait so that the events
// announced in between (two keys pulled at once, say) are still heard; -1 when none is kept.
std::atomic<int> s_keptSocket{-1};

// A socket on the kernel uevent group, or -1.
int OpenUeventSocket() {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return -1;
  int size = kReceiveBufferBytes;
  // Forcing the size past the system's limit needs CAP_NET_ADMIN; otherwise take what the
  // limit allows.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);

  sockaddr_nl addr;
  memset(&addr, 0, sizeof addr);
  addr.nl_family = AF_NETLINK;
  const uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
  addr.nl_pid = static_cast<uint32_t>(getpid()) | (tid << 16);
  addr.nl_groups = 1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // The port ID is taken (thread IDs above 16 bits wrap onto other ones): let the kernel
    // choose a free one rather than watch nothing.
    addr.nl_pid = 0;
    if (errno != EADDRINUSE || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

// Kernel messages come from port 0. Any process allowed to send on the group could announce
// anything else; only a simulated device directory has its announcements from user space.
bool TrustedSender(const sockaddr_nl& from, socklen_t fromLen) {
  if (fromLen < sizeof from || from.nl_family != AF_NETLINK) return false;
  return from.nl_pid == 0 || strcmp(sg_dev_dir(), "/dev") != 0;
}

// Receives one message into buf: its length, or 0 when there was none, it was cut short, or
// it came from a sender not trusted.
size_t ReceiveMessage(int fd, unsigned char* buf, size_t size) {
  sockaddr_nl from;
  memset(&from, 0, sizeof from);
  iovec iov{buf, size};
  msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t got = recvmsg(fd, &msg, MSG_DONTWAIT);
  if (got <= 0 || (msg.msg_flags & MSG_TRUNC)) return 0;  // an overrun (ENOBUFS) or nothing
  if (!TrustedSender(from, msg.msg_namelen)) return 0;
  return static_cast<size_t>(got);
}

// "<device directory>/<node>" into out (SG_DEVEVENT_NAME_SIZE bytes); false when it would not
// fit.
bool DeviceName(const char* node, char* out) {
  int n = snprintf(out, SG_DEVEVENT_NAME_SIZE, "%s/%s", sg_dev_dir(), node);
  return n > 0 && n < SG_DEVEVENT_NAME_SIZE;
}

struct Outputs {
  char* name;
  unsigned int* len;
  unsigned int* event;
};

void Report(const Outputs& out, const char* name, unsigned int kind) {
  size_t n = strlen(name);
  memcpy(out.name, name, n + 1);
  *out.len = static_cast<unsigned int>(n);
  *out.event = kind;
}

enum class Step { kGoOn, kReported, kCancelled };

// Tests an inserted node after each pause in turn; reports it once it answers as a key.
Step CheckInserted(const char* node, const Outputs& out, const unsigned* delaysMs,
                   unsigned count) {
  char name[SG_DEVEVENT_NAME_SIZE];
  // Without a pending node (its message was missed) there is nothing a test could find.
  if (node[0] == '\0' || !DeviceName(node, name)) return Step::kGoOn;
  for (unsigned i = 0; i < count; ++i) {
    if (!SleepUnlessCancelled(delaysMs[i])) return Step::kCancelled;
    if (checkdev(name)) {
      Report(out, name, SG_DEVEVENT_INSERTED);
      return Step::kReported;
    }
  }
  return Step::kGoOn;
}

using PendingNode = char[sg_uevent::kNodeNameMax + 1];

Step HandleMessage(const sg_uevent::Header& h, PendingNode& pending, const Outputs& out,
                   const unsigned* delaysMs, unsigned count) {
  using sg_uevent::Action;
  using sg_uevent::Node;
  if (h.action == Action::kAdd && h.node == Node::kGeneric) {
    // A generic node whose name is no node name clears the pending one: the disk that
    // follows is not that node's.
    memcpy(pending, h.name, sizeof pending);
  } else if (h.action == Action::kAdd && h.node == Node::kDisk && h.name[0] != '\0') {
    return CheckInserted(pending, out, delaysMs, count);
  } else if (h.action == Action::kRemove && h.node == Node::kGeneric && h.name[0] != '\0') {
    char name[SG_DEVEVENT_NAME_SIZE];
    if (DeviceName(h.name, name)) {
      Report(out, name, SG_DEVEVENT_REMOVED);
      return Step::kReported;
    }
  }
  return Step::kGoOn;
}

int Wait(char* name, unsigned int* len, unsigned int* event, const unsigned* delaysMs,
         unsigned count) {
  if (!name || !len || !event || (count > 0 && !delaysMs)) return -EINVAL;
  if (TakeCancel() || !s_bWaiting.load()) return 0;
  const Outputs out{name, len, event};
  PendingNode pending = "";
  unsigned char message[kMessageSize];

  // Without a socket nothing can be heard: only a cancellation ends the wait (poll ignores
  // the negative descriptor).
  int fd = s_keptSocket.exchange(-1);
  if (fd < 0) fd = OpenUeventSocket();
  int result = 0;
  bool reported = false;
  for (;;) {
    if (TakeCancel()) break;
    pollfd p[2] = {{fd, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
    int ready = poll(p, 2, kPollMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      result = ready;
      break;
    }
    if (p[1].revents & POLLIN) DrainWake();  // a cancellation is looked for above
    if (!(p[0].revents & POLLIN)) continue;
    const size_t got = ReceiveMessage(fd, message, sizeof message);
    if (got == 0) continue;
    Step s = HandleMessage(sg_uevent::Parse(message, got), pending, out, delaysMs, count);
    if (s == Step::kReported) {
      reported = true;
      break;
    }
    // kCancelled: taken at the top of the loop.
  }
  // After a report the watch normally waits again at once: keep listening meanwhile. A
  // cancelled or failed wait lets go of its socket.
  if (fd >= 0) {
    if (reported && !CancelPending()) {
      const int previous = s_keptSocket.exchange(fd);
      if (previous >= 0) close(previous);
      // A cancel that came in between may have emptied the slot before the socket arrived.
      if (CancelPending()) {
        const int kept = s_keptSocket.exchange(-1);
        if (kept >= 0) close(kept);
      }
    } else {
      close(fd);
    }
  }
  return result;
}

}  // namespace

extern "C" {

void sg_waitforevent_init(void) { s_bWaiting.store(true); }

int sg_waitfordevevent(char* name, unsigned int* len, unsigned int* event) {
  return Wait(name, len, event, kInsertionCheckDelaysMs,
              sizeof kInsertionCheckDelaysMs / sizeof kInsertionCheckDelaysMs[0]);
}

int sg_cancelfordevevent(void) {
  s_cancelPending.store(true);
  const int kept = s_keptSocket.exchange(-1);
  if (kept >= 0) close(kept);
  if (WakeFd() >= 0) {
    const uint64_t one = 1;
    ssize_t ignored = write(WakeFd(), &one, sizeof one);
    (void)ignored;
  }
  return 0;
}

}  // extern "C"

int sg_waitfordevevent_paced(char* name, unsigned int* len, unsigned int* event,
                             const unsigned int* delaysMs, unsigned int count) {
  return Wait(name, len, event, delaysMs, count);
}

int CSkfDevEvent::Init() {
  sg_waitforevent_init();
  return 0;
}

int CSkfDevEvent::WaitForDevEvent(char* name, unsigned int* len, unsigned int* event) {
  return sg_waitfordevevent(name, len, event);
}

int CSkfDevEvent::CancelWaitForDevEvent() { return sg_cancelfordevevent(); }
