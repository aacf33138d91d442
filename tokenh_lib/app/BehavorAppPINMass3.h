// Family 3 PIN operations: the PIN is checked by the containers, which decrypt their PKCS#12
// files with it; the application keeps the verified PIN in memory.
#pragma once

#include "IBehavorAppPIN.h"

class CApplicationMass3;

class BehavorAppPINMass3 : public IBehavorAppPIN {
 public:
  explicit BehavorAppPINMass3(CApplicationMass3* app) : m_pApp(app) {}

  // SAR_NOTSUPPORTYETERR.
  unsigned int ChangePIN(unsigned int type, const char* oldPin, const char* newPin,
                         unsigned int* retry) override;
  // Forgets the kept PIN, then tells every registered container; the first non-zero result.
  unsigned int ClearSecureState() override;
  // SAR_NOTSUPPORTYETERR.
  unsigned int GetPINInfo(unsigned int type, unsigned int* maxRetry, unsigned int* remainRetry,
                          char* defaultPin) override;
  // SAR_NOTSUPPORTYETERR.
  unsigned int UnblockPIN(const char* adminPin, const char* newUserPin,
                          unsigned int* retry) override;
  // Tells every registered container in order; the first non-zero result is returned. On
  // success the PIN is kept in the application.
  unsigned int VerifyPIN(unsigned int type, const char* pin, unsigned int* retry) override;

 private:
  CApplicationMass3* m_pApp;
};

