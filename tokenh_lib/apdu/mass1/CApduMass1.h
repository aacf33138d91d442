// Family 1 command set, device-level face (CApduMass1). The command set itself comes later:
// until then every operation answers SAR_NOTSUPPORTYETERR, so a family-1 device does not
// connect.
#pragma once

#include <vector>

#include "CApduDeviceFace.h"
#include "skf.h"

class CApduMass1 : public CApduDeviceFace {
 public:
  explicit CApduMass1(CUKeyBase* ukey) : CApduDeviceFace(ukey) {}

  // The token information record: label at bytes 0..31, serial number at 80..95.
  virtual unsigned int GetTokenInfo(std::vector<unsigned char>& out);
};
