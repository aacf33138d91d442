/*
 * Turns a refused Plug into a failed test that carries the simulator's reason; the directory base
 * comes before the simulator base, so dir exists and the variables are set before the simulator is
 * built on it.
 */
#include "sim_keys.h"

#include <gtest/gtest.h>

namespace qtest {

SimKeys::SimKeys(const keysim::Options& options) : keysim::Simulator(dir.path(), options) {}

bool SimKeys::Plug(const std::string& node, keysim::Kind kind, const std::string& preset,
                   const std::string& revision) {
  keysim::KeySpec key_spec;
  key_spec.node = node;
  key_spec.kind = kind;
  key_spec.preset = preset;
  key_spec.revision = revision;
  std::string error;
  if (keysim::Simulator::Plug(key_spec, &error)) return true;
  ADD_FAILURE() << "can't plug " << node << " (" << keysim::KindName(kind) << ", " << preset
                << "): " << error;
  return false;
}

}  // namespace qtest
