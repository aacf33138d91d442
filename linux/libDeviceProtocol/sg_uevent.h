// The header of a kernel device event (uevent) as the hot-plug watch reads it.
//
// A kernel uevent is "ACTION@DEVPATH", a NUL, then "KEY=VALUE" strings. The watch acts on
// three kinds of header only, all of a device on USB (a path element "usb" and its number
// before the last two elements):
//   add@/devices/.../usb1/.../scsi_generic/sg3      a SCSI-generic node appeared
//   add@/devices/.../usb1/.../block/sdb             its disk appeared
//   remove@/devices/.../usb1/.../scsi_generic/sg3   a SCSI-generic node went away
// The action is compared whole ("bind", "change", "addx" are none of these) and the path
// element by element: the node's subsystem is the element before the last, the node name
// the last one.
#pragma once

#include <cstddef>

namespace sg_uevent {

// The longest node name kept, without its NUL.
constexpr size_t kNodeNameMax = 63;

enum class Action { kOther, kAdd, kRemove };
enum class Node { kOther, kGeneric, kDisk };

struct Header {
  // The text before the first '@', when it is "add" or "remove".
  Action action = Action::kOther;
  // kGeneric: the path ends in "scsi_generic/<name>"; kDisk: in "block/<name>". Both only for
  // an add or remove of a device on USB; kOther for everything else.
  Node node = Node::kOther;
  // The last path element with its NUL when it is a name of the node's kind ("sg" and decimal
  // digits for kGeneric, "sd" and lower-case letters for kDisk) of at most kNodeNameMax bytes;
  // empty otherwise.
  char name[kNodeNameMax + 1] = {};
};

// Reads the header of a message of `size` bytes: its first NUL-terminated string, or all of
// it when there is no NUL. Reads nothing at or beyond data[size]; a null data reads as empty.
Header Parse(const unsigned char* data, size_t size);

}  // namespace sg_uevent
