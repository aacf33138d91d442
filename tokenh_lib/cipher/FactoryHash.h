// The families' hash factories.
#pragma once

#include "FactoryUKeyBase.h"

// Hash objects computed in the middleware: a digest needs nothing secret, and the keys hold
// only one digest at a time.
class FactoryHashSoft : public FactoryHashBase {
 public:
  using FactoryHashBase::FactoryHashBase;
  ObjectHashBase* Create(unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* id,
                         unsigned int idLen, unsigned int* result) override;
};

// Both families hash in the middleware.
class FactoryHashMass0 : public FactoryHashSoft {
 public:
  using FactoryHashSoft::FactoryHashSoft;
};
class FactoryHashMass2 : public FactoryHashSoft {
 public:
  using FactoryHashSoft::FactoryHashSoft;
};
