// Family 0 command set, device-level face (CApduMass0VOK). The command set itself comes
// later: until then every operation answers SAR_NOTSUPPORTYETERR, so a family-0 device does
// not connect.
#pragma once

#include <vector>

#include "CApduDeviceFace.h"
#include "skf.h"

class CApduMass0VOK : public CApduDeviceFace {
 public:
  explicit CApduMass0VOK(CUKeyBase* ukey) : CApduDeviceFace(ukey) {}

  // File access used to read the label at connect.
  virtual unsigned int SelectMF();
  virtual unsigned int SelectEF(unsigned int fid);
  virtual unsigned int SelectDF(unsigned int fid);
  virtual unsigned int BinaryRead(unsigned int offset, std::vector<unsigned char>& out);
};
