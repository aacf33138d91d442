// SKF_EnumDev and SKF_GetDevState over simulated keys: three keys of the three families, a
// memory stick and a PCIe disk node in one device directory.
#include <gtest/gtest.h>
#include <skf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SkfInternal.h"
#include "sim_keys.h"

namespace {

// Each test starts with no configured device and five nodes in the simulated directory: three keys
// of kinds Mass2, Mass1 and Mass0 (sg0 to sg2), a memory stick (sg3) and a PCIe node (sdb), so the
// tests can check which of them count as keys.
class DevMgrOverKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears any device a previous test configured; with one set, SKF_EnumDev would return that
    // name instead of scanning the directory.
    SetDeviceConfig("");
    const std::pair<const char*, keysim::Kind> keys[] = {
        {"sg0", keysim::Kind::Mass2}, {"sg1", keysim::Kind::Mass1}, {"sg2", keysim::Kind::Mass0},
        {"sg3", keysim::Kind::Stick}, {"sdb", keysim::Kind::Pcie},
    };
    // A fatal failure here ends SetUp, and gtest then skips the test body.
    for (const auto& k : keys) ASSERT_TRUE(sim_.Plug(k.first, k.second));
  }

  std::string Path(const char* node) const { return sim_.Path(node); }

  qtest::SimKeys sim_;
};

TEST_F(DevMgrOverKeys, EnumDevListsExactlyTheKeys) {
  // Only the three keys are expected; the stick and the PCIe node must be left out. The list is
  // each name with its NUL, then one closing NUL: three 20-character names give 3 * 21 + 1 = 64.
  const std::vector<std::string> expected = {Path("sg0"), Path("sg1"), Path("sg2")};
  size_t need = 1;
  for (const auto& name : expected) need += name.size() + 1;

  ULONG size = 0;
  ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, need);

  std::vector<char> list(need + 8, 'x');
  // One byte short of the list: the call fails and writes the needed size back.
  ULONG short_size = static_cast<ULONG>(need - 1);
  EXPECT_EQ(SKF_EnumDev(TRUE, list.data(), &short_size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(short_size, need);

  std::fill(list.begin(), list.end(), 'x');
  size = static_cast<ULONG>(need);
  ASSERT_EQ(SKF_EnumDev(TRUE, list.data(), &size), SAR_OK);
  EXPECT_EQ(size, need);
  // The last two bytes are the final name's NUL and the list's closing NUL, and the byte at need
  // stays 'x', so nothing is written past the reported size.
  EXPECT_EQ(list[need - 1], '\0');
  EXPECT_EQ(list[need - 2], '\0');
  EXPECT_EQ(list[need], 'x');
  std::vector<std::string> names = qtest::Names(list.data(), need);
  // Sorted because the test does not depend on scan order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

TEST_F(DevMgrOverKeys, ConfiguredDeviceOverridesTheScan) {
  std::string configured = Path("sg2");
  ASSERT_EQ(SKF_ConfigDev(&configured[0]), SAR_OK);
  std::vector<char> list(256, 'x');
  ULONG size = static_cast<ULONG>(list.size());
  ASSERT_EQ(SKF_EnumDev(TRUE, list.data(), &size), SAR_OK);
  // A configured device turns the list into that one name, its NUL and the closing NUL, so the
  // size is the name's length plus 2.
  EXPECT_EQ(size, configured.size() + 2);
  EXPECT_EQ(qtest::Names(list.data(), size), std::vector<std::string>{configured});
  // Clears the configuration so it does not carry over into later tests.
  SetDeviceConfig("");
}

TEST_F(DevMgrOverKeys, GetDevStateChecksForTheFamilyTwoSignature) {
  struct Case {
    std::string name;
    ULONG state;
  };
  const Case cases[] = {
      {Path("sg0"), DEV_PRESENT_STATE},  // family 2
      {Path("sg1"), DEV_ABSENT_STATE},   // family 1: only the family-2 signature is checked
      {Path("sg3"), DEV_ABSENT_STATE},   // a memory stick
      {Path("sg7"), DEV_ABSENT_STATE},   // nothing attached under that name
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    // 99 is neither state, so a call that leaves the state unwritten fails the check.
    ULONG state = 99;
    EXPECT_EQ(SKF_GetDevState(&name[0], &state), SAR_OK) << c.name;
    EXPECT_EQ(state, c.state) << c.name;
  }
  ASSERT_TRUE(sim_.Unplug("sg0"));
  std::string name = Path("sg0");
  ULONG state = 99;
  EXPECT_EQ(SKF_GetDevState(&name[0], &state), SAR_OK);
  EXPECT_EQ(state, static_cast<ULONG>(DEV_ABSENT_STATE)) << "a pulled key is absent";
}

}  // namespace
