// Family 2 PIN operations: the key's PIN commands for the application's identifier.
#pragma once

#include "IBehavorAppPIN.h"

class CApplicationMass2;

class BehavorAppPINMass2 : public IBehavorAppPIN {
 public:
  explicit BehavorAppPINMass2(CApplicationMass2* app) : m_pApp(app) {}

  unsigned int ChangePIN(unsigned int type, const char* oldPin, const char* newPin,
                         unsigned int* retry) override;
  unsigned int ClearSecureState() override;
  // The key's three one-byte answers: maximum, remaining and the default-PIN flag.
  unsigned int GetPINInfo(unsigned int type, unsigned int* maxRetry, unsigned int* remainRetry,
                          char* defaultPin) override;
  // The key's SAR_USER_NOT_LOGGED_IN is reported as SAR_FAIL.
  unsigned int UnblockPIN(const char* adminPin, const char* newUserPin,
                          unsigned int* retry) override;
  unsigned int VerifyPIN(unsigned int type, const char* pin, unsigned int* retry) override;

 private:
  CApplicationMass2* m_pApp;
};
