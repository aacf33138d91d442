// Arbitrary bytes as a uevent message into the header reader of the hot-plug watch. Besides
// not reading past the message, what it reports must be there: an action only from an exact
// "add@" or "remove@" start, a node only when the header ends in "/<subsystem>/<name>" of a
// path under "/devices/" through a USB bus, a name of the node's kind, and nothing from bytes
// after the header's terminator.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string_view>

#include "sg_uevent.h"

namespace {

using sg_uevent::Action;
using sg_uevent::Node;
using std::string_view;

void Check(bool ok) {
  if (!ok) abort();
}

bool Same(const sg_uevent::Header& a, const sg_uevent::Header& b) {
  return a.action == b.action && a.node == b.node && strcmp(a.name, b.name) == 0;
}

bool AllOf(string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Lower(char c) { return c >= 'a' && c <= 'z'; }

void CheckHeader(const sg_uevent::Header& h, string_view header) {
  const size_t nameLen = strnlen(h.name, sizeof h.name);
  Check(nameLen < sizeof h.name);

  const bool add = header.substr(0, 4) == "add@";
  const bool remove = header.substr(0, 7) == "remove@";
  Check(h.action == (add ? Action::kAdd : remove ? Action::kRemove : Action::kOther));
  if (h.action == Action::kOther) Check(h.node == Node::kOther);
  if (h.node == Node::kOther) {
    Check(nameLen == 0);
    return;
  }

  const string_view path = header.substr(add ? 4 : 7);
  Check(path.substr(0, 9) == "/devices/");
  Check(path.find("/usb") != string_view::npos);
  const string_view subsystem = h.node == Node::kGeneric ? "/scsi_generic/" : "/block/";
  const string_view name(h.name, nameLen);
  if (nameLen == 0) {
    Check(path.rfind(subsystem) != string_view::npos);
    return;
  }
  Check(path.size() > subsystem.size() + nameLen);
  Check(path.substr(path.size() - nameLen) == name);
  Check(path.substr(path.size() - nameLen - subsystem.size(), subsystem.size()) == subsystem);
  if (h.node == Node::kGeneric)
    Check(name.substr(0, 2) == "sg" && nameLen > 2 && AllOf(name.substr(2), Digit));
  else
    Check(name.substr(0, 2) == "sd" && nameLen > 2 && AllOf(name.substr(2), Lower));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the message shows as an overflow.
  std::unique_ptr<unsigned char[]> message(new unsigned char[size ? size : 1]);
  if (size) memcpy(message.get(), data, size);
  const sg_uevent::Header h = sg_uevent::Parse(message.get(), size);

  const void* nul = memchr(message.get(), '\0', size);
  const size_t headerLen =
      nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - message.get()) : size;
  CheckHeader(h, string_view(reinterpret_cast<const char*>(message.get()), headerLen));
  // Only the header counts: the message cut at its terminator reads the same.
  Check(Same(h, sg_uevent::Parse(message.get(), headerLen)));
  return 0;
}
