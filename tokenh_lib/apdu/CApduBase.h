// Base of the APDU command builders: holds the device object and sends through its sender
// (CUKeyBase::GetApduTransmit()).
#pragma once
#include <vector>

class CUKeyBase;

class CApduBase {
 public:
  explicit CApduBase(CUKeyBase* ukey) : m_pUKey(ukey) {}
  virtual ~CApduBase() = default;
  CApduBase(const CApduBase&) = delete;
  CApduBase& operator=(const CApduBase&) = delete;

  CUKeyBase* GetUKey() const { return m_pUKey; }
  unsigned int Transmit_Apdu(const std::vector<unsigned char>& cmd);
  unsigned int Transmit_Apdu(const std::vector<unsigned char>& cmd, std::vector<unsigned char>& resp);

 protected:
  CUKeyBase* m_pUKey;
};
