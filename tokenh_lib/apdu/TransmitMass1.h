// Family 1 transmitter: request 'C', length big-endian, APDU over the F1 3A / F2 08 pair
// into a 512-byte reply; reply: one byte not examined, length big-endian, the response.
#pragma once

#include "IBehavorTransmit.h"

class CUKeyBase;

class TransmitMass1 : public IBehavorTransmit {
 public:
  explicit TransmitMass1(CUKeyBase* ukey) : m_pUKey(ukey) {}
  unsigned int transmit(const unsigned char* cmd, unsigned int* cmdLen, unsigned char* resp,
                        unsigned int* respLen) override;

 private:
  CUKeyBase* m_pUKey;
};
