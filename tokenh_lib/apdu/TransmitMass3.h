// Family 3 (a folder of PKCS#12 files) has no device traffic: every exchange answers
// SAR_NOTSUPPORTYETERR.
#pragma once

#include "IBehavorTransmit.h"

class CUKeyBase;

class TransmitMass3 : public IBehavorTransmit {
 public:
  explicit TransmitMass3(CUKeyBase* ukey) : m_pUKey(ukey) {}
  unsigned int transmit(const unsigned char* cmd, unsigned int* cmdLen, unsigned char* resp,
                        unsigned int* respLen) override;
  CUKeyBase* GetUKey() const { return m_pUKey; }

 private:
  CUKeyBase* m_pUKey;
};
