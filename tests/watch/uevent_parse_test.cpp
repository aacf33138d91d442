// Reading a uevent's header: crafted messages and what the watch takes from each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sg_uevent.h"

namespace {

using sg_uevent::Action;
using sg_uevent::Node;

const std::string kUsb =
    "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0";
const std::string kPci = "/devices/pci0000:00/0000:00:1c.0/0000:03:00.0/host7/target7:0:0/7:0:0:0";

sg_uevent::Header ParseText(const std::string& m) {
  return sg_uevent::Parse(reinterpret_cast<const unsigned char*>(m.data()), m.size());
}

TEST(UeventParse, CraftedMessages) {
  const std::string longSg = "sg" + std::string(61, '1');  // 63 bytes: the longest kept
  const struct {
    std::string message;
    Action action;
    Node node;
    std::string name;
  } cases[] = {
      // the three messages the watch acts on, with the kernel's environment after the header
      {"add@" + kUsb + "/scsi_generic/sg3" + std::string("\0ACTION=add", 11), Action::kAdd,
       Node::kGeneric, "sg3"},
      {"add@" + kUsb + "/block/sdb", Action::kAdd, Node::kDisk, "sdb"},
      {"remove@" + kUsb + "/scsi_generic/sg12", Action::kRemove, Node::kGeneric, "sg12"},
      {"remove@" + kUsb + "/block/sdaa", Action::kRemove, Node::kDisk, "sdaa"},
      {"add@/devices/usb2/2-1/host0/scsi_generic/sg0", Action::kAdd, Node::kGeneric, "sg0"},
      // the action is the text before the first '@', whole
      {"bind@/add/remove/usb/scsi_generic/sg8", Action::kOther, Node::kOther, ""},
      {"change@" + kUsb + "/scsi_generic/sg3", Action::kOther, Node::kOther, ""},
      {"removed@" + kUsb + "/scsi_generic/sg3", Action::kOther, Node::kOther, ""},
      {"Add@" + kUsb + "/scsi_generic/sg3", Action::kOther, Node::kOther, ""},
      {"@" + kUsb + "/scsi_generic/sg3", Action::kOther, Node::kOther, ""},
      {"remove" + kUsb + "/scsi_generic/sg3", Action::kOther, Node::kOther, ""},
      {"add@remove@" + kUsb + "/scsi_generic/sg3", Action::kAdd, Node::kOther, ""},
      // only the first string is the header
      {std::string("bind@/devices/x\0remove@", 23) + kUsb + "/scsi_generic/sg3", Action::kOther,
       Node::kOther, ""},
      {std::string("add\0@", 5) + kUsb + "/block/sdb", Action::kOther, Node::kOther, ""},
      // the path: under /devices, on a USB bus, its elements plain names
      {"remove@" + kPci + "/scsi_generic/sg3", Action::kRemove, Node::kOther, ""},
      {"add@" + kPci + "/block/sdc", Action::kAdd, Node::kOther, ""},
      {"remove@/sys" + kUsb + "/scsi_generic/sg3", Action::kRemove, Node::kOther, ""},
      {"remove@devices/usb1/host0/scsi_generic/sg3", Action::kRemove, Node::kOther, ""},
      {"remove@/devicesX/usb1/host0/scsi_generic/sg3", Action::kRemove, Node::kOther, ""},
      {"remove@/devices/usbhub/host0/scsi_generic/sg3", Action::kRemove, Node::kOther, ""},
      {"remove@/devices/usb/host0/scsi_generic/sg3", Action::kRemove, Node::kOther, ""},
      {"remove@/devices/pci0/usb1x/host0/scsi_generic/sg3", Action::kRemove, Node::kOther, ""},
      {"remove@/devices/pci0/scsi_generic/sg3/usb1", Action::kRemove, Node::kOther, ""},
      {"remove@/devices/usb1/scsi_generic/sg3", Action::kRemove, Node::kGeneric, "sg3"},
      {"remove@" + kUsb + "//scsi_generic/sg3", Action::kRemove, Node::kOther, ""},
      {"remove@" + kUsb + "/scsi_generic/sg3/", Action::kRemove, Node::kOther, ""},
      {"remove@" + kUsb + "/../scsi_generic/sg3", Action::kRemove, Node::kOther, ""},
      {"remove@" + kUsb + "/scsi_generic/sg1/../sg3", Action::kRemove, Node::kOther, ""},
      {"remove@" + kUsb + "/scsi_generic/sg3/x", Action::kRemove, Node::kOther, ""},
      {"remove@" + kUsb + "/scsi_generic2/sg3", Action::kRemove, Node::kOther, ""},
      {"add@" + kUsb + "/block/sdb/sdb1", Action::kAdd, Node::kOther, ""},
      {"add@/devices/virtual/block/sdb", Action::kAdd, Node::kOther, ""},
      // the subsystem is known but the last element is no name of its kind: the name is empty
      {"remove@" + kUsb + "/scsi_generic/sg3x", Action::kRemove, Node::kGeneric, ""},
      {"remove@" + kUsb + "/scsi_generic/sg", Action::kRemove, Node::kGeneric, ""},
      {"remove@" + kUsb + "/scsi_generic/sd3", Action::kRemove, Node::kGeneric, ""},
      {"add@" + kUsb + "/block/sdb1", Action::kAdd, Node::kDisk, ""},
      {"add@" + kUsb + "/block/sdB", Action::kAdd, Node::kDisk, ""},
      {"add@" + kUsb + "/block/sg3", Action::kAdd, Node::kDisk, ""},
      {"add@" + kUsb + "/scsi_generic/" + longSg, Action::kAdd, Node::kGeneric, longSg},
      {"add@" + kUsb + "/scsi_generic/" + longSg + "1", Action::kAdd, Node::kGeneric, ""},
      // nothing, or no '@'
      {"", Action::kOther, Node::kOther, ""},
      {std::string(5000, 'a'), Action::kOther, Node::kOther, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const sg_uevent::Header h = ParseText(c.message);
    EXPECT_EQ(h.action, c.action);
    EXPECT_EQ(h.node, c.node);
    EXPECT_EQ(std::string(h.name), c.name);
  }
}

// The bytes are taken as given: a header without a terminator ends with the buffer, and
// nothing past it is read (a name running on beyond the length is not seen).
TEST(UeventParse, ReadsOnlyTheGivenBytes) {
  const std::string m = "remove@" + kUsb + "/scsi_generic/sg31";
  const std::vector<unsigned char> copy(m.begin(), m.end());  // no terminator after it
  const unsigned char* bytes = copy.data();
  EXPECT_STREQ(sg_uevent::Parse(bytes, m.size()).name, "sg31");
  EXPECT_STREQ(sg_uevent::Parse(bytes, m.size() - 1).name, "sg3");
  EXPECT_EQ(sg_uevent::Parse(bytes, m.size() - 3).name[0], '\0');  // ".../scsi_generic/s"
  EXPECT_EQ(sg_uevent::Parse(bytes, m.size() - 4).node, Node::kOther);  // ".../scsi_generic/"
  EXPECT_EQ(sg_uevent::Parse(nullptr, 10).action, Action::kOther);
  EXPECT_EQ(sg_uevent::Parse(bytes, 0).action, Action::kOther);
}

}  // namespace
