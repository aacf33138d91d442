// The family-2 APDU sender: the general sender with the final status word logged and mapped
// by CHelpUtil::CMDToSAR_2.
#pragma once

#include "CApduTransmitBase.h"

class CApduTransmitMass2 : public CApduTransmitBase {
 public:
  CApduTransmitMass2() = default;

 protected:
  unsigned int MapStatus(unsigned int sw) override;
};
