// A simulator in a fresh directory, for the suites.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "keysim.h"
#include "test_util.h"
#include "wire_client.h"

namespace kstest {

// Gives each test a simulator in a dev directory inside its own temporary directory, started in
// SetUp. Plug parses and plugs a key spec, reporting errors as test failures, and returns the node
// path.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(keysim::Options()); }

  void Start(const keysim::Options& options) {
    // The old simulator must be gone before the new one opens the same directory, and make_unique
    // would otherwise run first.
    sim_.reset();
    sim_ = std::make_unique<keysim::Simulator>(tmp_.file("dev"), options);
  }

  // Plugs NODE=KIND... and returns the node's path.
  std::string Plug(const std::string& text) {
    keysim::KeySpec key_spec;
    std::string error;
    EXPECT_TRUE(keysim::ParseKeySpec(text, &key_spec, &error)) << error;
    EXPECT_TRUE(sim_->Plug(key_spec, &error)) << error;
    return Path(key_spec.node);
  }
  std::string Path(const std::string& node) const { return tmp_.file("dev") + "/" + node; }
  void SetFault(const std::string& node, const keysim::Fault& f) {
    ASSERT_TRUE(sim_->SetFault(node, f));
  }

  qtest::TempDir tmp_;
  // Declared after tmp_, so the simulator is destroyed before its directory is removed.
  std::unique_ptr<keysim::Simulator> sim_;
};

}  // namespace kstest
