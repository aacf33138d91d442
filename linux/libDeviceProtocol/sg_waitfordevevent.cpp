// The hot-plug watch: listens to the kernel's device events (uevents) on a netlink socket and
// reports a key plugged in (its SCSI-generic node answered INQUIRY with a key signature) or
// any USB SCSI-generic node pulled out.
//
// A USB key shows up as two messages, the generic node first and then its disk:
//   add@/devices/.../usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/scsi_generic/sg3
//   add@/devices/.../usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb
// The first leaves the node name (sg3) pending; the second triggers the key test on it.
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

namespace {

// Set by sg_waitforevent_init, cleared by sg_cancelfordevevent; the wait looks at it at least
// every kPollMs.
std::atomic<bool> s_bWaiting{false};

constexpr unsigned kInsertionCheckDelaysMs[] = {10, 600, 700, 800};
constexpr int kPollMs = 500;
// Longest pause without a look at the waiting flag while an inserted node is being tested.
constexpr unsigned kSleepSliceMs = 100;
constexpr size_t kMessageSize = 4096;
// The pending node name ("sg" and its number) with its NUL.
constexpr size_t kNodeNameSize = 64;
constexpr int kReceiveBufferBytes = 0x1000000;

// Sequentially consistent with the kept socket's exchanges: a cancel that clears the flag
// and then empties the slot cannot miss a socket put there by a wait that saw the flag set.
bool Cancelled() { return !s_bWaiting.load(); }

// Wakes a wait blocked in poll when the flag is cleared, so that a cancellation takes effect
// at once rather than at the next timeout (-1 when it can't be made: the timeout remains).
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

// Sleeps ms milliseconds in short slices; false as soon as the wait is cancelled.
bool SleepUnlessCancelled(unsigned ms) {
  while (ms > 0) {
    if (Cancelled()) return false;
    unsigned slice = ms < kSleepSliceMs ? ms : kSleepSliceMs;
    timespec ts{static_cast<time_t>(slice / 1000), static_cast<long>(slice % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    ms -= slice;
  }
  return !Cancelled();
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

// Text following `needle` in `text`, or null.
const char* After(const char* text, const char* needle) {
  if (!text) return nullptr;
  const char* p = strstr(text, needle);
  return p ? p + strlen(needle) : nullptr;
}

// The node name at the end of a device path: the text after the slash of "/sg". Null when
// there is none, or when it is no plain entry name of at most kNodeNameSize - 1 bytes.
const char* NodeNameAfter(const char* text) {
  const char* p = strstr(text, "/sg");
  if (!p) return nullptr;
  ++p;
  size_t n = strnlen(p, kNodeNameSize);
  if (n >= kNodeNameSize || memchr(p, '/', n) != nullptr) return nullptr;
  return p;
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

// One message. Only its first string, "ACTION@DEVPATH", is looked at.
Step HandleMessage(const char* text, char (&pending)[kNodeNameSize], const Outputs& out,
                   const unsigned* delaysMs, unsigned count) {
  if (const char* usb = After(After(text, "add"), "/usb")) {
    if (const char* generic = After(usb, "/scsi_generic")) {
      const char* node = NodeNameAfter(generic);
      // A name that is no plain entry is not remembered: a later disk would be tested on it.
      snprintf(pending, sizeof pending, "%s", node ? node : "");
    }
    if (After(After(usb, "/block"), "/sd")) {
      Step s = CheckInserted(pending, out, delaysMs, count);
      if (s != Step::kGoOn) return s;
    }
  }
  if (const char* generic = After(After(After(text, "remove"), "/usb"), "/scsi_generic")) {
    char name[SG_DEVEVENT_NAME_SIZE];
    const char* node = NodeNameAfter(generic);
    if (node && DeviceName(node, name)) {
      Report(out, name, SG_DEVEVENT_REMOVED);
      return Step::kReported;
    }
  }
  return Step::kGoOn;
}

int Wait(char* name, unsigned int* len, unsigned int* event, const unsigned* delaysMs,
         unsigned count) {
  if (!name || !len || !event || (count > 0 && !delaysMs)) return -EINVAL;
  const Outputs out{name, len, event};
  char pending[kNodeNameSize] = "";
  char message[kMessageSize];

  // Without a socket nothing can be heard: only a cancellation ends the wait (poll ignores
  // the negative descriptor).
  int fd = s_keptSocket.exchange(-1);
  if (fd < 0) fd = OpenUeventSocket();
  int result = 0;
  bool reported = false;
  while (!Cancelled()) {
    pollfd p[2] = {{fd, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
    int ready = poll(p, 2, kPollMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      result = ready;
      break;
    }
    if (p[1].revents & POLLIN) DrainWake();  // the flag is looked at again above
    if (!(p[0].revents & POLLIN)) continue;
    ssize_t got = recv(fd, message, kMessageSize - 1, MSG_WAITALL | MSG_DONTWAIT);
    if (got <= 0) continue;  // an overrun (ENOBUFS) or nothing after all
    message[got] = '\0';
    Step s = HandleMessage(message, pending, out, delaysMs, count);
    if (s != Step::kGoOn) {
      reported = s == Step::kReported;
      break;
    }
  }
  // After a report the watch normally waits again at once: keep listening meanwhile. A
  // cancelled or failed wait lets go of its socket.
  if (fd >= 0) {
    if (reported && !Cancelled()) {
      const int previous = s_keptSocket.exchange(fd);
      if (previous >= 0) close(previous);
      // A cancel that came in between may have emptied the slot before the socket arrived.
      if (Cancelled()) {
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

void sg_waitforevent_init(void) { s_bWaiting.store(true, std::memory_order_release); }

int sg_waitfordevevent(char* name, unsigned int* len, unsigned int* event) {
  return Wait(name, len, event, kInsertionCheckDelaysMs,
              sizeof kInsertionCheckDelaysMs / sizeof kInsertionCheckDelaysMs[0]);
}

int sg_cancelfordevevent(void) {
  s_bWaiting.store(false);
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
