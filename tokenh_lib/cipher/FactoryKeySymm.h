// The families' session-key factories.
#pragma once

#include "FactoryUKeyBase.h"

// Cipher bytes 0x01, 0x02 and 0x04: each block goes to the device's one-block ECB.
class FactoryKeySymmMass0 : public FactoryKeySymmBase {
 public:
  using FactoryKeySymmBase::FactoryKeySymmBase;
  ObjectKeySessionBase* Create(const unsigned char* key, unsigned int algId, unsigned int* result) override;
};

// Cipher bytes 0x01 and 0x04: the key is imported into the device, which does the work.
class FactoryKeySymmMass2 : public FactoryKeySymmBase {
 public:
  using FactoryKeySymmBase::FactoryKeySymmBase;
  ObjectKeySessionBase* Create(const unsigned char* key, unsigned int algId, unsigned int* result) override;
};
