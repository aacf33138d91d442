// The status-word tables, row by row.
#include <gtest/gtest.h>

#include "CHelpUtil.h"
#include "skf.h"

namespace {

// A status word and what CMDToSAR and CMDToSAR_2 each return for it.
struct Row {
  unsigned int value;
  unsigned int cmd_to_sar;
  unsigned int cmd_to_sar_2;
};

// In these rows the two tables differ only at 6A89, 6A8B and 6B00. Unmapped words such as 6110,
// 63C3 and 9F10 come back as themselves, while 0000 through 0090, 5FFF, 6000, 7000, 8F00, A000,
// FFFF and 19000 give SAR_FAIL.
constexpr Row kRows[] = {
    {0x9000, SAR_OK, SAR_OK},
    {0x6581, SAR_MEMORYERR, SAR_MEMORYERR},
    {0x6900, SAR_FAIL, SAR_FAIL},
    {0x6981, SAR_USER_NOT_LOGGED_IN, SAR_USER_NOT_LOGGED_IN},
    {0x6982, SAR_USER_NOT_LOGGED_IN, SAR_USER_NOT_LOGGED_IN},
    {0x6983, SAR_PIN_LOCKED, SAR_PIN_LOCKED},
    {0x6984, SAR_FAIL, SAR_FAIL},
    {0x6986, SAR_FAIL, SAR_FAIL},
    {0x6988, SAR_FAIL, SAR_FAIL},
    {0x6A80, SAR_FAIL, SAR_FAIL},
    {0x6A81, SAR_FAIL, SAR_FAIL},
    {0x6A82, SAR_FILE_NOT_EXIST, SAR_FILE_NOT_EXIST},
    {0x6A83, SAR_FILE_NOT_EXIST, SAR_FILE_NOT_EXIST},
    {0x6A84, SAR_NO_ROOM, SAR_NO_ROOM},
    {0x6A86, SAR_FAIL, SAR_FAIL},
    {0x6A89, SAR_FILE_ALREADY_EXIST, 0x6A89},
    {0x6A8B, SAR_FAIL, SAR_APPLICATION_NOT_EXISTS},
    {0x6A93, 0x6A93, 0x6A93},
    {0x6A9B, SAR_KEYUSAGEERR, SAR_KEYUSAGEERR},
    {0x6B00, SAR_FAIL, 0x6B00},
    {0x6D00, SAR_FAIL, SAR_FAIL},
    {0x6E00, SAR_FAIL, SAR_FAIL},
    {0x6F00, SAR_FAIL, SAR_FAIL},
    {0x6E02, 0x0A000033, 0x0A000033},
    // Unmapped status words come back as themselves.
    {0x63C0, 0x63C0, 0x63C0},
    {0x63C3, 0x63C3, 0x63C3},
    {0x6985, 0x6985, 0x6985},
    {0x6A85, 0x6A85, 0x6A85},
    {0x6A87, 0x6A87, 0x6A87},
    {0x6A88, 0x6A88, 0x6A88},
    {0x6A8A, 0x6A8A, 0x6A8A},
    {0x6700, 0x6700, 0x6700},
    {0x9001, 0x9001, 0x9001},
    {0x9F10, 0x9F10, 0x9F10},
    {0x6110, 0x6110, 0x6110},
    // No status word: a garbled or cut-off reply fails, whatever small number it reads as.
    {0x0000, SAR_FAIL, SAR_FAIL},
    {0x0007, SAR_FAIL, SAR_FAIL},
    {0x000C, SAR_FAIL, SAR_FAIL},
    {0x000E, SAR_FAIL, SAR_FAIL},
    {0x000F, SAR_FAIL, SAR_FAIL},
    {0x0090, SAR_FAIL, SAR_FAIL},
    {0x6000, SAR_FAIL, SAR_FAIL},
    {0x5FFF, SAR_FAIL, SAR_FAIL},
    {0x7000, SAR_FAIL, SAR_FAIL},
    {0x8F00, SAR_FAIL, SAR_FAIL},
    {0xA000, SAR_FAIL, SAR_FAIL},
    {0xFFFF, SAR_FAIL, SAR_FAIL},
    {0x19000, SAR_FAIL, SAR_FAIL},
};

// Each failure prints the status word in hex, so the row that broke can be told apart.
TEST(StatusWords, EveryRowOfBothTables) {
  for (const Row& row : kRows) {
    EXPECT_EQ(CHelpUtil::CMDToSAR(row.value), row.cmd_to_sar) << std::hex << row.value;
    EXPECT_EQ(CHelpUtil::CMDToSAR_2(row.value), row.cmd_to_sar_2) << std::hex << row.value;
  }
}

// Whatever a key answers, only 9000 reads as success.
TEST(StatusWords, OnlyNineThousandIsSuccess) {
  // All 65536 two-byte values are tried, and ASSERT stops at the first one that maps to SAR_OK, so
  // a broken table reports a single value instead of thousands.
  for (unsigned int sw = 0; sw <= 0xFFFF; ++sw) {
    if (sw == 0x9000) continue;
    ASSERT_NE(CHelpUtil::CMDToSAR(sw), SAR_OK) << std::hex << sw;
    ASSERT_NE(CHelpUtil::CMDToSAR_2(sw), SAR_OK) << std::hex << sw;
  }
}

}  // namespace
