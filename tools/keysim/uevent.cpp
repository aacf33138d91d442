/*
 * Turns a simulated key's location into kernel-style uevents for its SCSI generic and block
 * devices, and multicasts them on a netlink socket. UeventsFor picks the messages and their order,
 * while ScsiPath, TrailingNumber and DiskMinor fill in the path and device numbers. EncodeUevent
 * lays out each message, and UeventAnnouncer sends them with one sequence number shared by every
 * node.
 */
#include "uevent.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace keysim {

namespace {

// A USB key hangs below its port and a PCIe key below a fixed bridge. Host 6, for example, ends in
// host6/target6:0:0/6:0:0:0.
std::string ScsiPath(const DeviceLocation& w) {
  std::string h = std::to_string(w.host);
  std::string base;
  if (w.usb) {
    std::string p = std::to_string(w.port);
    base = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + p + "/1-" + p + ":1.0";
  } else {
    base = "/devices/pci0000:00/0000:00:1c.0/0000:03:00.0";
  }
  return base + "/host" + h + "/target" + h + ":0:0/" + h + ":0:0:0";
}

// The number at the end of a node name (sg3 -> 3), 0 when there is none.
int TrailingNumber(const std::string& name) {
  // More than 6 digits gives 0, so std::stoi cannot overflow.
  size_t i = name.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
  if (i == name.size() || name.size() - i > 6) return 0;
  return std::stoi(name.substr(i));
}

// Disk minor numbers: 16 per disk, sda = 0, sdb = 16, ...
int DiskMinor(const std::string& disk) {
  // Reads up to four letters after sd in bijective base 26. sdb gives index 2 and minor 16, sdaa
  // gives index 27 and minor 416, and a non-letter gives 0.
  int index = 0;
  for (size_t i = 2; i < disk.size() && i < 6; ++i) {
    if (disk[i] < 'a' || disk[i] > 'z') return 0;
    index = index * 26 + (disk[i] - 'a' + 1);
  }
  return index > 0 ? ((index - 1) * 16) & 0xFFFFF : 0;
}

UeventMessage Generic(const DeviceLocation& w, const char* action) {
  return {action,
          ScsiPath(w) + "/scsi_generic/" + w.generic,
          {{"SUBSYSTEM", "scsi_generic"},
           {"MAJOR", "21"},
           {"MINOR", std::to_string(TrailingNumber(w.generic))},
           {"DEVNAME", w.generic}}};
}

UeventMessage Disk(const DeviceLocation& w, const char* action) {
  return {action,
          ScsiPath(w) + "/block/" + w.disk,
          {{"SUBSYSTEM", "block"},
           {"MAJOR", "8"},
           {"MINOR", std::to_string(DiskMinor(w.disk))},
           {"DEVNAME", w.disk},
           {"DEVTYPE", "disk"}}};
}

}  // namespace

std::vector<UeventMessage> UeventsFor(const DeviceLocation& w, bool add) {
  std::vector<UeventMessage> out;
  // An add announces the generic node before the disk, and a remove goes in the opposite order. A
  // PCIe location has no generic name, so it gets only the disk messages.
  if (add) {
    if (!w.generic.empty()) out.push_back(Generic(w, "add"));
    out.push_back(Disk(w, "add"));
  } else {
    out.push_back(Disk(w, "remove"));
    if (!w.generic.empty()) out.push_back(Generic(w, "remove"));
  }
  return out;
}

// The header action@devpath comes first, then KEY=VALUE pairs, each ended by a NUL: ACTION,
// DEVPATH, the message's own pairs, and SEQNUM last.
std::string EncodeUevent(const UeventMessage& m, uint64_t seqnum) {
  std::string s = m.action + "@" + m.devpath;
  s.push_back('\0');
  auto add = [&s](const std::string& k, const std::string& v) {
    s += k;
    s += '=';
    s += v;
    s.push_back('\0');
  };
  add("ACTION", m.action);
  add("DEVPATH", m.devpath);
  for (const auto& kv : m.env) add(kv.first, kv.second);
  add("SEQNUM", std::to_string(seqnum));
  return s;
}

UeventAnnouncer::~UeventAnnouncer() {
  if (fd_ >= 0) ::close(fd_);
}

bool UeventAnnouncer::Open(std::string* error) {
  fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd_ < 0) {
    if (error) *error = std::string("can't open a uevent netlink socket: ") + std::strerror(errno);
    return false;
  }
  sockaddr_nl self{};
  self.nl_family = AF_NETLINK;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
    if (error) *error = std::string("can't bind a uevent netlink socket: ") + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

// seqnum_ advances under mu_ for every message, including those that fail to send. Only the first
// failure is printed, and the result is false if any send failed.
bool UeventAnnouncer::Announce(const DeviceLocation& where, bool add) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return false;
  sockaddr_nl group{};
  group.nl_family = AF_NETLINK;
  group.nl_groups = 1;
  bool ok = true;
  for (const UeventMessage& m : UeventsFor(where, add)) {
    std::string msg = EncodeUevent(m, ++seqnum_);
    if (::sendto(fd_, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&group),
                 sizeof group) < 0) {
      if (!warned_)
        std::fprintf(stderr, "quirno-keysim: can't send uevents: %s\n", std::strerror(errno));
      warned_ = true;
      ok = false;
    }
  }
  return ok;
}

}  // namespace keysim
