// Kernel-shaped uevent messages announcing that a simulated key was plugged in or pulled
// out, sent to the kernel uevent netlink group (NETLINK_KOBJECT_UEVENT, group 1) so that a
// hot-plug watch sees them as it would see a real key. Sending needs CAP_NET_ADMIN; tests run
// it inside a private network namespace so no other listener of the machine hears it.
//
// A USB key (or memory stick) with node sgN sits at
//   /devices/pci0000:00/0000:00:14.0/usb1/1-P/1-P:1.0/hostH/targetH:0:0/H:0:0:0
// and is announced with ".../scsi_generic/sgN" then ".../block/sdX" (add), and
// ".../block/sdX" then ".../scsi_generic/sgN" (remove). The PCIe card is not on USB: its disk
// node sdX sits at /devices/pci0000:00/0000:00:1c.0/0000:03:00.0/hostH/targetH:0:0/H:0:0:0
// and only ".../block/sdX" is announced.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "keysim.h"

namespace keysim {

// Where a plugged node sits in the simulated device tree.
struct DeviceLocation {
  bool usb = true;
  int port = 1;            // USB port P
  int host = 6;            // SCSI host H
  std::string generic;     // sgN ("" for the PCIe card)
  std::string disk;        // sdX
};

struct UeventMessage {
  std::string action;   // "add" or "remove"
  std::string devpath;  // "/devices/..."
  std::vector<std::pair<std::string, std::string>> env;  // without ACTION, DEVPATH, SEQNUM
};

// The messages for a plug (add) or an unplug (remove), in the kernel's order.
std::vector<UeventMessage> UeventsFor(const DeviceLocation& where, bool add);
// "action@devpath", NUL, then "KEY=VALUE" NUL-terminated strings: ACTION, DEVPATH, the env,
// SEQNUM.
std::string EncodeUevent(const UeventMessage& m, uint64_t seqnum);

class UeventAnnouncer {
 public:
  UeventAnnouncer() = default;
  ~UeventAnnouncer();
  UeventAnnouncer(const UeventAnnouncer&) = delete;
  UeventAnnouncer& operator=(const UeventAnnouncer&) = delete;

  bool Open(std::string* error);
  // Sends the messages of a plug or an unplug; false (with a warning on standard error the
  // first time) when the kernel refuses them.
  bool Announce(const DeviceLocation& where, bool add);

 private:
  std::mutex mu_;
  int fd_ = -1;
  uint64_t seqnum_ = 4000;
  bool warned_ = false;
};

}  // namespace keysim
