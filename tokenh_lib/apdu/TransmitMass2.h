// Family 2 transmitter: request 12, length big-endian, APDU over the FE 01 / FE 02 pair;
// reply: one byte not examined, length big-endian, the response APDU.
#pragma once

#include "IBehavorTransmit.h"

class CUKeyBase;

class TransmitMass2 : public IBehavorTransmit {
 public:
  explicit TransmitMass2(CUKeyBase* ukey) : m_pUKey(ukey) {}
  unsigned int transmit(const unsigned char* cmd, unsigned int* cmdLen, unsigned char* resp,
                        unsigned int* respLen) override;

 private:
  CUKeyBase* m_pUKey;
};
