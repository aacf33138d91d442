// Looks at the key nodes directly, without the middleware: which "sg" nodes exist in the
// device directory, which can be opened, what their INQUIRY data says (the key family), and
// whether the udev rule that gives the seat's user access is installed.
#pragma once
#include <string>
#include <vector>

namespace cli {

struct NodeReport {
  enum class State {
    kKey,       // answers INQUIRY with a key family's signature
    kNotAKey,   // answers INQUIRY with something else
    kRefused,   // may not be opened (permissions)
    kError,     // opened, but INQUIRY failed
  };
  std::string path;
  State state = State::kError;
  int family = -1;       // 0, 1, 2 for a key; for a refused node what sysfs says, else -1
  std::string vendor;    // INQUIRY vendor and product, trailing blanks removed
  std::string product;
  std::string revision;
  std::string error;     // why it could not be opened or asked
};

// QUIRNO_DEV_DIR, or /dev: where the middleware looks for keys.
std::string DeviceDirectory();

// Every "sg" entry of the device directory, in name order.
std::vector<NodeReport> ProbeNodes();
NodeReport ProbeNode(const std::string& path);

// The key family of a node path (-1 when it is not a key or cannot be asked).
int FamilyOf(const std::string& path);

// Where the udev rule was found ("" when it is not installed).
std::string FindUdevRule();

const char* StateName(NodeReport::State state);

}  // namespace cli
