// The device functions that work without a key: their trace records, SKF_ConfigDev and
// SKF_EnumDev with a configured device, SKF_GetDevState for absent names.
#include <gtest/gtest.h>
#include <skf.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "SkfInternal.h"
#include "TraceSink.h"
#include "test_util.h"

namespace {

// Trace records are filtered by the source file that wrote them, so records from other units do
// not count.
constexpr char kUnit[] = "tokenh_lib/SKF_DevMgr.cpp";

// Formats a pointer the way std::ostream does, which is how the expected trace texts below show
// pointers.
std::string PtrText(const void* p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

// dir_ is declared before devdir_ so its path exists when QUIRNO_DEV_DIR is set to it; that
// directory stays empty, so a scan finds nothing.
class DevMgr : public ::testing::Test {
 protected:
  void SetUp() override { SetDeviceConfig(""); }
  void TearDown() override { SetDeviceConfig(""); }
  qtest::TempDir dir_;
  qtest::ScopedEnv devdir_{"QUIRNO_DEV_DIR", dir_.path()};
  qtest::TraceSink sink_;
};

TEST_F(DevMgr, EnumDevWithConfiguredDeviceFollowsTheSizeQueryRule) {
  char name[] = "/dev/sg7";
  ASSERT_EQ(SKF_ConfigDev(name), SAR_OK);
  // Eight characters, the name's NUL and the list's closing NUL: 10 bytes.
  const std::string expected("/dev/sg7\0\0", 10);

  ULONG size = 0;
  EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
  EXPECT_EQ(size, 10u);

  std::vector<char> buf(32, 'x');
  // One byte short: the call fails, reports 10, and leaves the buffer untouched (buf[0] is still
  // 'x').
  size = 9;
  EXPECT_EQ(SKF_EnumDev(TRUE, buf.data(), &size), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(buf[0], 'x');

  size = 10;
  // bPresent FALSE gives the same list for a configured device.
  EXPECT_EQ(SKF_EnumDev(FALSE, buf.data(), &size), SAR_OK);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(std::string(buf.data(), 10), expected);

  std::fill(buf.begin(), buf.end(), 'x');
  size = static_cast<ULONG>(buf.size());
  EXPECT_EQ(SKF_EnumDev(FALSE, buf.data(), &size), SAR_OK);
  EXPECT_EQ(size, 10u);
  // With a 32-byte buffer only 10 bytes are written (byte 10 is still 'x'), and the size reports
  // 10, not 32.
  EXPECT_EQ(std::string(buf.data(), 11), expected + "x");
}

TEST_F(DevMgr, ConfigDevRejectsNullAndEmptyTextLiftsTheRestriction) {
  char name[] = "/dev/sg7";
  ASSERT_EQ(SKF_ConfigDev(name), SAR_OK);
  EXPECT_EQ(SKF_ConfigDev(nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(GetDeviceConfig(), "/dev/sg7") << "a rejected call changes nothing";

  char empty[] = "";
  ASSERT_EQ(SKF_ConfigDev(empty), SAR_OK);
  // Back to the scan of the (empty) device directory: an empty list.
  char buf[8];
  ULONG size = sizeof buf;
  EXPECT_EQ(SKF_EnumDev(TRUE, buf, &size), SAR_OK);
  // An empty list is just the closing NUL, size 1.
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(buf[0], '\0');
  // The two records are the entry and exit of the SKF_EnumDev call above.
  EXPECT_EQ(sink_.Texts(kUnit).size(), 2u) << "SKF_ConfigDev writes no trace";
}

TEST_F(DevMgr, EnumDevWithoutSizePointerIsRejected) {
  char name[] = "/dev/sg7";
  ASSERT_EQ(SKF_ConfigDev(name), SAR_OK);
  char buf[16];
  // A null pulSize is rejected after the entry record, which shows the pointer as 0 and no
  // *pulSize.
  EXPECT_EQ(SKF_EnumDev(TRUE, buf, nullptr), SAR_INVALIDPARAMERR);
  const auto texts = sink_.Texts(kUnit);
  ASSERT_EQ(texts.size(), 1u) << "entry record only";
  EXPECT_EQ(texts[0], "SKF_EnumDev, bPresent = \x01, szNameList = " + PtrText(buf) + ", pulSize = 0");
}

TEST_F(DevMgr, EnumDevTraceRecords) {
  char name[] = "/dev/sg7";
  ASSERT_EQ(SKF_ConfigDev(name), SAR_OK);
  ULONG size = 0;
  ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
  char buf[4];
  size = sizeof buf;
  // 0x102 is passed as the flag so the trace shows only its low byte, 0x02; 4 bytes cannot hold
  // the 10-byte list.
  ASSERT_EQ(SKF_EnumDev(0x102, buf, &size), SAR_BUFFER_TOO_SMALL);

  const auto records = sink_.Records();
  std::vector<std::string> texts;
  for (const auto& r : records) {
    if (r.file != kUnit) continue;
    EXPECT_EQ(r.severity, google::GLOG_INFO);
    EXPECT_GT(r.line, 0);
    texts.push_back(r.text);
  }
  // An entry and an exit record for each of the two calls, in call order.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "SKF_EnumDev, bPresent = \x01, szNameList = 0, pulSize = " + PtrText(&size) +
                          ", *pulSize = 0");
  EXPECT_EQ(texts[1], "SKF_EnumDev exit ulRet = 0");
  // The flag goes out as one raw byte: its low byte.
  EXPECT_EQ(texts[2], "SKF_EnumDev, bPresent = \x02, szNameList = " + PtrText(buf) + ", pulSize = " +
                          PtrText(&size) + ", *pulSize = 4");
  // The exit record prints the code in hex without a prefix.
  EXPECT_EQ(texts[3], "SKF_EnumDev exit ulRet = a000020");
}

TEST_F(DevMgr, GetDevStateOfAbsentNameAndItsTrace) {
  // No sg9 is ever created in the empty directory.
  const std::string path = dir_.file("sg9");
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  ULONG state = 77;
  EXPECT_EQ(SKF_GetDevState(name.data(), &state), SAR_OK);
  EXPECT_EQ(state, static_cast<ULONG>(DEV_ABSENT_STATE));

  const auto texts = sink_.Texts(kUnit);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "SKF_GetDevState szDevName = " + path + ", pulDevState = " + PtrText(&state));
  // The trace shows the absent state as 0.
  EXPECT_EQ(texts[1], "SKF_GetDevState exit ulRet = 0, pulDevState = 0");
}

// Null arguments are rejected before the entry record is written, and the state is left at 5.
TEST_F(DevMgr, GetDevStateRejectsNullPointersBeforeAnyTrace) {
  char name[] = "/dev/sg0";
  ULONG state = 5;
  EXPECT_EQ(SKF_GetDevState(nullptr, &state), SAR_INVALIDPARAMERR);
  EXPECT_EQ(SKF_GetDevState(name, nullptr), SAR_INVALIDPARAMERR);
  EXPECT_EQ(state, 5u);
  EXPECT_TRUE(sink_.Texts(kUnit).empty());
}

}  // namespace
