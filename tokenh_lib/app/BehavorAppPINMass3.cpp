/*
 * Handles PIN operations for an application whose user PIN is a container file's password.
 * Verification sends the password to every container on the application's verify list, then folds
 * their answers into one result. Clearing forgets the kept PIN and then notifies the containers.
 * Change and unblock are refused, and no counter is ever consulted, so the reported retries never
 * vary.
 */
#include "BehavorAppPINMass3.h"

#include "CApplicationMass3.h"
#include "skf.h"

unsigned int BehavorAppPINMass3::ChangePIN(unsigned int, const char*, const char*, unsigned int*) {
  return SAR_NOTSUPPORTYETERR;
}

unsigned int BehavorAppPINMass3::ClearSecureState() {
  // The PIN is forgotten before the containers are told, so a container failure later in the call
  // still leaves no PIN kept in the application.
  m_pApp->ForgetVerifiedPin();
  return m_pApp->ClearSecureStateList().NotifyClearSecureState(false);
}

unsigned int BehavorAppPINMass3::GetPINInfo(unsigned int type, unsigned int* maxRetry,
                                            unsigned int* remainRetry, char* defaultPin) {
  if (maxRetry == nullptr || remainRetry == nullptr || defaultPin == nullptr) return SAR_INVALIDPARAMERR;
  if (type != USER_TYPE) return SAR_NOTSUPPORTYETERR;
  *maxRetry = CApplicationMass3::kFixedRetry;
  *remainRetry = CApplicationMass3::kFixedRetry;
  *defaultPin = 0;
  return SAR_OK;
}

unsigned int BehavorAppPINMass3::UnblockPIN(const char*, const char*, unsigned int*) {
  return SAR_NOTSUPPORTYETERR;
}

unsigned int BehavorAppPINMass3::VerifyPIN(unsigned int type, const char* pin, unsigned int* retry) {
  if (type != USER_TYPE) return SAR_NOTSUPPORTYETERR;
  // Every container tries the password on its file. One that opens is enough; when none
  // does, a refused password is the answer before the faults of single files.
  bool opened = false, refused = false;
  unsigned int fault = 0;
  // Example: answers SAR_PIN_INCORRECT, 0 and a read fault give SAR_OK, because one file opened.
  // Answers of a read fault and then SAR_PIN_INCORRECT give SAR_PIN_INCORRECT, because a refusal
  // outranks a fault.
  m_pApp->VerifyPINList().ForEachVerifyPIN(type, pin, retry, [&](unsigned int r) {
    if (r == 0) opened = true;
    else if (r == SAR_PIN_INCORRECT) refused = true;
    else if (fault == 0) fault = r;
  });
  // This is written whether or not any file opened, replacing anything a container put through the
  // same pointer.
  if (retry != nullptr) *retry = CApplicationMass3::kFixedRetry;
  if (opened) {
    m_pApp->SetVerifiedPin(pin);
    return SAR_OK;
  }
  return refused || fault == 0 ? SAR_PIN_INCORRECT : fault;
}
