// The APDU sender of a device: one command with ISO 7816-4 continuation handling (61xx:
// GET RESPONSE, 6Cxx: resend with the right Le) and the final status word turned into a
// result code. Families 0, 1 and 3 use this class, family 2 CApduTransmitMass2.
#pragma once
#include <vector>

class CUKeyBase;

class CApduTransmitBase {
 public:
  CApduTransmitBase() = default;
  virtual ~CApduTransmitBase() = default;
  CApduTransmitBase(const CApduTransmitBase&) = delete;
  CApduTransmitBase& operator=(const CApduTransmitBase&) = delete;

  virtual CUKeyBase* GetUKeyBase();
  virtual void SetUKeyBase(CUKeyBase* ukey);
  // One complete command: resp may be null (size query); *respLen in: capacity, out: data length.
  virtual unsigned int APDU_Send(const unsigned char* cmd, unsigned int len, unsigned char* resp,
                                 unsigned int* respLen);

  // The device's PerformTransmit without status processing: the status word stays in resp.
  unsigned int Transmit(const unsigned char* cmd, unsigned int len, unsigned char* resp,
                        unsigned int* respLen);
  // APDU_Send with the response dropped.
  unsigned int Transmit_Apdu(const std::vector<unsigned char>& cmd);
  // APDU_Send; on success the response data (without SW1 SW2) is appended to resp.
  unsigned int Transmit_Apdu(const std::vector<unsigned char>& cmd, std::vector<unsigned char>& resp);

 protected:
  // The final status word as a result code (CHelpUtil::CMDToSAR here).
  virtual unsigned int MapStatus(unsigned int sw);
  // One command with status processing; on 0 data holds the response data.
  unsigned int Send(const unsigned char* cmd, unsigned int len, std::vector<unsigned char>& data);

  CUKeyBase* m_pUKey = nullptr;
};
