// Family 1 PIN operations: the PIN commands of the family-1 command set in the application's
// DF. A wrong PIN (status 63Cx) gives SAR_PIN_INCORRECT with x tries left in *retry.
#pragma once

#include "IBehavorAppPIN.h"

class CApplicationMass1;

class BehavorAppPINMass1 : public IBehavorAppPIN {
 public:
  explicit BehavorAppPINMass1(CApplicationMass1* app) : m_pApp(app) {}

  // On success *retry gets the tries left (GetPINInfo).
  unsigned int ChangePIN(unsigned int type, const char* oldPin, const char* newPin,
                         unsigned int* retry) override;
  // Reset (the card forgets every verification), then the DF is selected again.
  unsigned int ClearSecureState() override;
  // The PIN state: byte 1's high nibble the limit, its low nibble the tries left; the PIN is
  // still the default one when byte 0 is 0. A key that answers the limit and the tries left
  // in one byte each (byte 1's high nibble 0) is read that way.
  unsigned int GetPINInfo(unsigned int type, unsigned int* maxRetry, unsigned int* remainRetry,
                          char* defaultPin) override;
  // The user PIN set anew under the administrator PIN (PIN reload); on success *retry gets
  // the administrator PIN's tries left.
  unsigned int UnblockPIN(const char* adminPin, const char* newUserPin, unsigned int* retry) override;
  // With the PIN in clear on keys of hardware 0.0 firmware 0.1, else with a cryptogram; on
  // success *retry gets the tries left.
  unsigned int VerifyPIN(unsigned int type, const char* pin, unsigned int* retry) override;

  // 63Cx: *retry = x and SAR_PIN_INCORRECT; anything else unchanged.
  static unsigned int WrongPin(unsigned int r, unsigned int* retry);

 private:
  CApplicationMass1* m_pApp;
};
