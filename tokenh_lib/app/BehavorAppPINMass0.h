// Family 0 PIN operations: the PIN commands of the card in the application's DF (selector 1
// the user PIN, 2 the administrator PIN). A wrong PIN (status 63Cx) gives SAR_PIN_INCORRECT
// with x tries left in *retry.
#pragma once

#include "IBehavorAppPIN.h"

class CApplicationMass0Base;
class CApduMass0VOK;

class BehavorAppPINMass0 : public IBehavorAppPIN {
 public:
  explicit BehavorAppPINMass0(CApplicationMass0Base* app) : m_pApp(app) {}

  // The old PIN verified first (a wrong one sends no change), then the change.
  unsigned int ChangePIN(unsigned int type, const char* oldPin, const char* newPin, unsigned int* retry) override;
  // The containers registered for it save first; then the card forgets the verifications
  // (the MF selected, then the DF again) and the device right goes to 0.
  unsigned int ClearSecureState() override;
  // Limit and tries left from the retry counter; the default-PIN flag is 0.
  unsigned int GetPINInfo(unsigned int type, unsigned int* maxRetry, unsigned int* remainRetry,
                          char* defaultPin) override;
  // The administrator PIN verified, the new user PIN written; *retry gets the administrator
  // PIN's tries left.
  unsigned int UnblockPIN(const char* adminPin, const char* newUserPin, unsigned int* retry) override;
  // On success *retry gets the tries left, the device right is set and, after the user PIN,
  // the private keys are loaded; the registered containers are told.
  unsigned int VerifyPIN(unsigned int type, const char* pin, unsigned int* retry) override;

  // 63Cx: *retry = x and SAR_PIN_INCORRECT; anything else unchanged.
  static unsigned int WrongPin(unsigned int r, unsigned int* retry);

 private:
  // The application's DF selected and its command set (null when the device has none).
  CApduMass0VOK* Apdu(unsigned int* r) const;
  CApplicationMass0Base* m_pApp;
};
