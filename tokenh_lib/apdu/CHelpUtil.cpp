#include "CHelpUtil.h"

#include <iterator>

#include "skf.h"

namespace {

struct Row {
  unsigned int value;
  unsigned int result;
};

// The status words a key answers, as ISO 7816-4 shapes them: SW1 is 6x or 9x. Only 9000 is
// success; 61xx and 6Cxx never get here (the sender follows them).
constexpr Row kCmdToSar[] = {
    {0x9000, SAR_OK},
    {0x6581, SAR_MEMORYERR},
    {0x6900, SAR_FAIL},
    {0x6981, SAR_USER_NOT_LOGGED_IN},
    {0x6982, SAR_USER_NOT_LOGGED_IN},
    {0x6983, SAR_PIN_LOCKED},
    {0x6984, SAR_FAIL},
    {0x6986, SAR_FAIL},
    {0x6988, SAR_FAIL},
    {0x6A80, SAR_FAIL},
    {0x6A81, SAR_FAIL},
    {0x6A82, SAR_FILE_NOT_EXIST},
    {0x6A83, SAR_FILE_NOT_EXIST},
    {0x6A84, SAR_NO_ROOM},
    {0x6A86, SAR_FAIL},
    {0x6A89, SAR_FILE_ALREADY_EXIST},
    {0x6A8B, SAR_FAIL},
    {0x6A9B, SAR_KEYUSAGEERR},
    {0x6B00, SAR_FAIL},
    {0x6D00, SAR_FAIL},
    {0x6E00, SAR_FAIL},
    {0x6F00, SAR_FAIL},
    {0x6E02, SAR_REQUEST_REFUSED},
};

// What family 2 reads differently.
constexpr Row kCmdToSar2[] = {
    {0x6A89, 0x6A89},
    {0x6A93, 0x6A93},
    {0x6B00, 0x6B00},
    {0x6A8B, SAR_APPLICATION_NOT_EXISTS},
};

template <size_t N>
bool Lookup(const Row (&table)[N], unsigned int value, unsigned int* result) {
  for (const Row& row : table) {
    if (row.value == value) {
      *result = row.result;
      return true;
    }
  }
  return false;
}

// SW1 of a status word is 61 to 6F or 90 to 9F. Anything else (0000, 0007, ...) is a garbled
// or cut-off reply, never success: nothing may read it as a small internal code.
bool IsStatusWord(unsigned int value) {
  const unsigned int sw1 = value >> 8;
  return value <= 0xFFFF && ((sw1 >= 0x61 && sw1 <= 0x6F) || (sw1 >= 0x90 && sw1 <= 0x9F));
}

}  // namespace

unsigned int CHelpUtil::CMDToSAR(unsigned int value) {
  if (!IsStatusWord(value)) return SAR_FAIL;
  unsigned int result;
  return Lookup(kCmdToSar, value, &result) ? result : value;
}

unsigned int CHelpUtil::CMDToSAR_2(unsigned int value) {
  unsigned int result;
  return Lookup(kCmdToSar2, value, &result) ? result : CMDToSAR(value);
}
