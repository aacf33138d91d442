// A simulated family-1 key at node "sg1", named by its path (see SkfSessionFixture).
#pragma once

#include <string>

#include "sim_keys.h"
#include "skf_session_fixture.h"

namespace qtest {

class Mass1Fixture : public SkfSessionFixture<::testing::Test> {
 protected:
  static constexpr char kNode[] = "sg1";

  std::string Node() const override { return kNode; }
  bool PlugKey() override { return sim_->Plug(kNode, keysim::Kind::Mass1, "blank", revision_); }
  std::string DevName() const override { return sim_->Path(kNode); }

  std::string revision_;  // INQUIRY revision; empty: the simulator's default firmware
};

}  // namespace qtest
