// Status words turned into result codes.
#pragma once

#include <cstdint>

class CHelpUtil {
 public:
  // 0 for 0x9000 only, a GM/T 0016 code for the status words that have one, the value itself
  // for every other status word (0x63Cx among them). A value that is no status word (SW1
  // outside 61..6F and 90..9F, such as 0000 from a garbled reply) is SAR_FAIL.
  static unsigned int CMDToSAR(unsigned int value);
  // The family-2 variant: 0x6A89, 0x6A93 and 0x6B00 come back unchanged (the command set
  // gives them a meaning per command), 0x6A8B is SAR_APPLICATION_NOT_EXISTS; else CMDToSAR.
  static unsigned int CMDToSAR_2(unsigned int value);
};
