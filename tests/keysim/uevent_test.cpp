// Plug and unplug announced on the kernel uevent netlink group, heard by a listener in a
// private network namespace (root only) so that nothing reaches the machine's listeners.
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim_fixture.h"

namespace kstest {
namespace {

// A forked child enters a new network namespace and binds a netlink socket to uevent group 1. It
// plugs two keys, unplugs one and pulls the other by fault, then collects messages until 2 s of
// silence. It pipes them back one per line, with NULs turned into '|'. The parent checks the six
// headers in order and the first message's fields. kSkip is the exit code by which the child
// reports it could not get a namespace or socket, so the test is skipped rather than failed.
constexpr int kSkip = 77;

// In the child: a new network namespace, a listener, a simulator that plugs and unplugs.
// Writes every message heard, NULs shown as '|', one per line.
[[noreturn]] void Child(int out, const std::string& dir) {
  if (unshare(CLONE_NEWNET) != 0) _exit(kSkip);
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = 1;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(kSkip);
  std::string heard;
  {
    keysim::Options o;
    o.uevent = true;
    o.control_socket = false;
    keysim::Simulator sim(dir, o);
    keysim::KeySpec s;
    s.node = "sg3";
    s.kind = keysim::Kind::Mass2;
    sim.Plug(s);
    s.node = "sdc";
    s.kind = keysim::Kind::Pcie;
    sim.Plug(s);
    sim.Unplug("sg3");
    keysim::Fault pull;
    pull.pull_out_after = 0;
    // pull_out_after 0 makes the very next command pull the key, so the INQUIRY on sdc triggers
    // its remove event.
    sim.SetFault("sdc", pull);
    WireClient(dir + "/sdc").Command(Unhex("12 00 00 00 24 00"), kFromDevice, {}, 36);
  }
  // Messages queue on the socket while the simulator runs. Reading stops after 2000 ms with
  // nothing new, or on error or end.
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 2000) > 0) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    std::string m(buf, static_cast<size_t>(n));
    for (char& c : m)
      if (c == '\0') c = '|';
    heard += m + "\n";
  }
  ssize_t w = write(out, heard.data(), heard.size());
  // _exit keeps the forked copy from running the test harness and destructors. The status is 0
  // only if all the text reached the pipe.
  _exit(w == static_cast<ssize_t>(heard.size()) ? 0 : 1);
}

TEST(UeventAnnounceTest, PlugAndUnplugAreHeardOnTheUeventGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "sending uevents needs root";
  qtest::TempDir tmp;
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipefd[0]);
    Child(pipefd[1], tmp.file("dev"));
  }
  // The parent closes its write end first, or the read loop would never see end of file.
  close(pipefd[1]);
  std::string heard;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) heard.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == kSkip) GTEST_SKIP() << "no private network namespace here";
  ASSERT_EQ(WEXITSTATUS(st), 0);

  std::vector<std::string> headers;
  size_t pos = 0;
  while (pos < heard.size()) {
    size_t nl = heard.find('\n', pos);
    std::string m = heard.substr(pos, nl - pos);
    // The header is the text before the first NUL: "action@devpath".
    headers.push_back(m.substr(0, m.find('|')));
    pos = nl + 1;
  }
  const std::string usb =
      "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0";
  const std::string pci =
      "/devices/pci0000:00/0000:00:1c.0/0000:03:00.0/host7/target7:0:0/7:0:0:0";
  // USB adds come as generic then block, and the USB removes come in reverse. The pulled-out PCIe
  // key is removed last.
  EXPECT_EQ(headers, (std::vector<std::string>{
                         "add@" + usb + "/scsi_generic/sg3",
                         "add@" + usb + "/block/sdb",
                         "add@" + pci + "/block/sdc",
                         "remove@" + usb + "/block/sdb",
                         "remove@" + usb + "/scsi_generic/sg3",
                         "remove@" + pci + "/block/sdc",  // pulled out
                     }));
  std::string first = heard.substr(0, heard.find('\n'));
  for (const char* kv : {"|ACTION=add|", "|SUBSYSTEM=scsi_generic|", "|DEVNAME=sg3|", "|SEQNUM="})
    EXPECT_NE(first.find(kv), std::string::npos) << kv;
  EXPECT_NE(first.find("|DEVPATH=" + usb + "/scsi_generic/sg3|"), std::string::npos);
}

}  // namespace
}  // namespace kstest
