// Simulated keys for the suites: the key simulator serving a fresh device directory that the
// middleware is pointed at (QUIRNO_DEV_DIR), with a fresh lock directory (QUIRNO_LOCK_DIR).
// It is the simulator itself, so faults, statistics and control commands work as usual.
#pragma once
#include <keysim.h>

#include <string>

#include "test_util.h"

namespace qtest {

namespace detail {
// The directories and variables, set up before the simulator and removed after it.
struct SimKeyDirs {
  TempDir dir;
  TempDir locks;
  ScopedEnv devdir{"QUIRNO_DEV_DIR", dir.path()};
  ScopedEnv lockdir{"QUIRNO_LOCK_DIR", locks.path()};
};
}  // namespace detail

class SimKeys : private detail::SimKeyDirs, public keysim::Simulator {
 public:
  explicit SimKeys(const keysim::Options& options = keysim::Options());

  using keysim::Simulator::Plug;
  // Plugs a key of that kind ("blank" or "demo" contents); false, with the test failed and
  // the simulator's reason given, when it is refused.
  bool Plug(const std::string& node, keysim::Kind kind, const std::string& preset = "blank",
            const std::string& revision = "");

  // The path of a node (or of any other entry) in the device directory.
  std::string Path(const std::string& node) const { return dir.file(node); }
  // A file in the lock directory.
  std::string LockFile(const std::string& name) const { return locks.file(name); }
};

}  // namespace qtest
