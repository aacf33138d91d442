// Family 3 PIN operations: the user PIN is a file's password, checked by the containers, which
// decrypt their PKCS#12 files with it; the application keeps the verified PIN in memory. A
// file has no retry counter: the count reported is fixed (CApplicationMass3::kFixedRetry) and
// a wrong password never locks anything.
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
  // User PIN: the fixed count as maximum and remaining tries, not a default PIN. The
  // administrator PIN: SAR_NOTSUPPORTYETERR.
  unsigned int GetPINInfo(unsigned int type, unsigned int* maxRetry, unsigned int* remainRetry,
                          char* defaultPin) override;
  // SAR_NOTSUPPORTYETERR.
  unsigned int UnblockPIN(const char* adminPin, const char* newUserPin,
                          unsigned int* retry) override;
  // User PIN: tells every registered container in order. Right when it opens at least one
  // file (the PIN is then kept in the application); else SAR_PIN_INCORRECT when a file
  // refused it or there is no file, or the fault of the first file that could not be tried.
  // retry: the fixed count. The administrator PIN: SAR_NOTSUPPORTYETERR.
  unsigned int VerifyPIN(unsigned int type, const char* pin, unsigned int* retry) override;

 private:
  CApplicationMass3* m_pApp;
};

