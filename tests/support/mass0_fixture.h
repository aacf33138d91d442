// A simulated family-0 key (see SkfSessionFixture). The kind is the test's parameter: a USB
// key of hardware generation 2 or 1 (node "sg1", named by its path) or the PCIe card (disk
// node "sdb", named "SLOT1").
#pragma once

#include <string>

#include "sim_keys.h"
#include "skf_session_fixture.h"

namespace qtest {

class Mass0Fixture : public SkfSessionFixture<::testing::TestWithParam<keysim::Kind>> {
 protected:
  keysim::Kind Kind() const { return GetParam(); }
  std::string Node() const override { return Kind() == keysim::Kind::Pcie ? "sdb" : "sg1"; }
  bool PlugKey() override { return sim_->Plug(Node(), Kind(), "blank"); }
  std::string DevName() const override { return Kind() == keysim::Kind::Pcie ? "SLOT1" : sim_->Path(Node()); }
};

// The two USB generations, named in test names.
inline std::string Mass0KindName(const ::testing::TestParamInfo<keysim::Kind>& info) {
  if (info.param == keysim::Kind::Pcie) return "Pcie";
  return info.param == keysim::Kind::Mass0Gen1 ? "Gen1" : "Gen2";
}

}  // namespace qtest
