#include "CHelpUtil.h"

#include <iterator>

#include "skf.h"

namespace {

struct Row {
  unsigned int value;
  unsigned int result;
};

// Internal codes first (all below 0x100), then the status words.
constexpr Row kCmdToSar[] = {
    {0, SAR_OK},
    {1, SAR_FAIL},
    {2, SAR_INVALIDPARAMERR},
    {3, SAR_BUFFER_TOO_SMALL},
    {4, SAR_NOTSUPPORTYETERR},
    {5, SAR_FAIL},
    {6, SAR_FAIL},
    {7, SAR_OK},
    {8, SAR_FAIL},
    {9, SAR_FAIL},
    {10, SAR_FAIL},
    {11, SAR_MEMORYERR},
    {12, SAR_INVALIDHANDLEERR},
    {13, SAR_READFILEERR},
    {14, SAR_KEYNOTFOUNTERR},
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

}  // namespace

unsigned int CHelpUtil::CMDToSAR(unsigned int value) {
  unsigned int result;
  return Lookup(kCmdToSar, value, &result) ? result : value;
}

unsigned int CHelpUtil::CMDToSAR_2(unsigned int value) {
  unsigned int result;
  return Lookup(kCmdToSar2, value, &result) ? result : CMDToSAR(value);
}
