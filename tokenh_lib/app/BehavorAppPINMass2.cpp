/*
 * Forwards each family-2 PIN operation to the key's command layer, passing the identifier of the
 * owning application. Results come back as the key gives them, with one exception: UnblockPIN
 * remaps SAR_USER_NOT_LOGGED_IN to SAR_FAIL.
 */
#include "BehavorAppPINMass2.h"

#include "CApplicationMass2.h"

unsigned int BehavorAppPINMass2::ChangePIN(unsigned int type, const char* oldPin,
                                           const char* newPin, unsigned int* retry) {
  return m_pApp->Apdu().ChangePin(m_pApp->GetAppId(), type, oldPin, newPin, retry);
}

unsigned int BehavorAppPINMass2::ClearSecureState() {
  return m_pApp->Apdu().ClearSecureState(m_pApp->GetAppId());
}

unsigned int BehavorAppPINMass2::GetPINInfo(unsigned int type, unsigned int* maxRetry,
                                            unsigned int* remainRetry, char* defaultPin) {
  unsigned char limit = 0, left = 0, isDefault = 0;
  // The key answers in single bytes, so each count written back lies between 0 and 255. Outputs
  // are filled only after a zero result, and any null output pointer is skipped.
  const unsigned int r = m_pApp->Apdu().GetPinInfo(m_pApp->GetAppId(), type, &limit, &left, &isDefault);
  if (r != 0) return r;
  if (maxRetry != nullptr) *maxRetry = limit;
  if (remainRetry != nullptr) *remainRetry = left;
  if (defaultPin != nullptr) *defaultPin = static_cast<char>(isDefault);
  return 0;
}

unsigned int BehavorAppPINMass2::UnblockPIN(const char* adminPin, const char* newUserPin,
                                            unsigned int* retry) {
  const unsigned int r = m_pApp->Apdu().UnblockPin(m_pApp->GetAppId(), adminPin, newUserPin, retry);
  // Every other code, including 0, passes through unchanged.
  return r == SAR_USER_NOT_LOGGED_IN ? SAR_FAIL : r;
}

unsigned int BehavorAppPINMass2::VerifyPIN(unsigned int type, const char* pin, unsigned int* retry) {
  return m_pApp->Apdu().VerifyPin(m_pApp->GetAppId(), type, pin, retry);
}
