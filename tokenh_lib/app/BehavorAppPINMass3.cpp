#include "BehavorAppPINMass3.h"

#include "CApplicationMass3.h"
#include "skf.h"

unsigned int BehavorAppPINMass3::ChangePIN(unsigned int, const char*, const char*, unsigned int*) {
  return SAR_NOTSUPPORTYETERR;
}

unsigned int BehavorAppPINMass3::ClearSecureState() {
  m_pApp->ForgetVerifiedPin();
  return m_pApp->ClearSecureStateList().NotifyClearSecureState(false);
}

unsigned int BehavorAppPINMass3::GetPINInfo(unsigned int, unsigned int*, unsigned int*, char*) {
  return SAR_NOTSUPPORTYETERR;
}

unsigned int BehavorAppPINMass3::UnblockPIN(const char*, const char*, unsigned int*) {
  return SAR_NOTSUPPORTYETERR;
}

unsigned int BehavorAppPINMass3::VerifyPIN(unsigned int type, const char* pin, unsigned int* retry) {
  const unsigned int r = m_pApp->VerifyPINList().NotifyVerifyPIN(type, pin, retry, false);
  if (r == 0) m_pApp->SetVerifiedPin(pin);
  return r;
}
