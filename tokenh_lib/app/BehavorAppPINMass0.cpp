/*
 * Family 0 PIN operations run through the key's CApduMass0VOK command set. Apdu selects the
 * application's DF before every command except the clear. Status 63Cx is turned into
 * SAR_PIN_INCORRECT with x tries left. A verify sets the application's device right, and a clear
 * resets it to 0.
 */
#include "BehavorAppPINMass0.h"

#include "CApduMass0VOK.h"
#include "CApplicationMass0.h"
#include "CUKeyMass0Base.h"
#include "skf.h"

namespace {

// The high 16 bits must be 0, so 0x63C3 matches with 3 tries left, while 0x163C3 does not.
bool IsWrongPin(unsigned int r) { return (r & 0xFFF0) == 0x63C0 && (r >> 16) == 0; }

}  // namespace

unsigned int BehavorAppPINMass0::WrongPin(unsigned int r, unsigned int* retry) {
  if (IsWrongPin(r)) {
    if (retry != nullptr) *retry = r & 0x0F;
    return SAR_PIN_INCORRECT;
  }
  return r;
}

// *r is set on every path: SAR_INVALIDPARAMERR when there is no command set, otherwise the select
// status. A failed select returns null with that status.
CApduMass0VOK* BehavorAppPINMass0::Apdu(unsigned int* r) const {
  CUKeyMass0VOKBase* ukey = m_pApp->GetUKeyMass0();
  CApduMass0VOK* apdu = ukey != nullptr ? ukey->GetApduMass0VOK() : nullptr;
  if (apdu == nullptr) {
    *r = SAR_INVALIDPARAMERR;
    return nullptr;
  }
  *r = m_pApp->SelectDF();
  return *r == 0 ? apdu : nullptr;
}

unsigned int BehavorAppPINMass0::VerifyPIN(unsigned int type, const char* pin, unsigned int* retry) {
  if (pin == nullptr || type > 1) return SAR_INVALIDPARAMERR;
  unsigned int r = 0;
  // If no command set is available, r keeps that failure, and the notification below still runs.
  if (CApduMass0VOK* apdu = Apdu(&r)) {
    r = apdu->PINVerify(pin, type);
    if (IsWrongPin(r)) return WrongPin(r, retry);
    if (r == 0) {
      unsigned int left = 0, limit = 0;
      // A failed retry-count read is ignored and leaves *retry unchanged.
      if (apdu->PINRetryCount(type, &left, &limit) == 0 && retry != nullptr) *retry = left;
      // Type 0 gives device right 1. Type 1 gives right 2 and also makes the private-key load's
      // status the result.
      m_pApp->SetDeviceRight(type == 0 ? 1 : 2);
      if (type == 1) r = m_pApp->LoadPrivateKeys();
    }
  }
  // The containers hear of every verification that was not a wrong PIN.
  m_pApp->VerifyList().NotifyVerifyPIN(type, pin, retry, true);
  return r;
}

unsigned int BehavorAppPINMass0::ChangePIN(unsigned int type, const char* oldPin, const char* newPin,
                                           unsigned int* retry) {
  if (oldPin == nullptr || newPin == nullptr || type > 1) return SAR_INVALIDPARAMERR;
  unsigned int r = 0;
  CApduMass0VOK* apdu = Apdu(&r);
  if (apdu == nullptr) return r;
  unsigned int left = 0;
  r = apdu->ChangePIN(m_pApp->GetDFID(), type, oldPin, newPin, &left);
  // *retry is touched only when the status is SAR_PIN_INCORRECT; other failures return as they
  // come.
  if (r == SAR_PIN_INCORRECT && retry != nullptr) *retry = left;
  if (r != 0) return r;
  unsigned int limit = 0;
  if (apdu->PINRetryCount(type, &left, &limit) == 0 && retry != nullptr) *retry = left;
  return SAR_OK;
}

unsigned int BehavorAppPINMass0::GetPINInfo(unsigned int type, unsigned int* maxRetry, unsigned int* remainRetry,
                                            char* defaultPin) {
  if (maxRetry == nullptr || remainRetry == nullptr || defaultPin == nullptr || type > 1)
    return SAR_INVALIDPARAMERR;
  unsigned int r = 0;
  CApduMass0VOK* apdu = Apdu(&r);
  if (apdu == nullptr) return r;
  // The retry counter answers in the order tries left, then limit.
  r = apdu->PINRetryCount(type, remainRetry, maxRetry);
  if (r != 0) return r;
  *defaultPin = 0;
  return SAR_OK;
}

unsigned int BehavorAppPINMass0::UnblockPIN(const char* adminPin, const char* newUserPin, unsigned int* retry) {
  if (retry == nullptr || adminPin == nullptr || newUserPin == nullptr) return SAR_INVALIDPARAMERR;
  unsigned int r = 0;
  CApduMass0VOK* apdu = Apdu(&r);
  if (apdu == nullptr) return r;
  r = apdu->PINVerify(adminPin, 0);
  // Any failure of the type 0 verify goes through WrongPin, so only 63Cx fills *retry. Nothing is
  // written on any failure.
  if (r != 0) return WrongPin(r, retry);
  r = apdu->PINWrite(1, newUserPin);
  if (r != 0) return r;
  unsigned int limit = 0;
  return apdu->PINRetryCount(0, retry, &limit);
}

unsigned int BehavorAppPINMass0::ClearSecureState() {
  // If notification fails, no command is sent and the device right stays.
  unsigned int r = m_pApp->ClearList().NotifyClearSecureState(true);
  if (r != 0) return r;
  CUKeyMass0VOKBase* ukey = m_pApp->GetUKeyMass0();
  CApduMass0VOK* apdu = ukey != nullptr ? ukey->GetApduMass0VOK() : nullptr;
  if (apdu == nullptr) return SAR_INVALIDPARAMERR;
  r = apdu->ClearSecureState(m_pApp->GetDFID());
  // The device right drops to 0 only when the card cleared the state.
  if (r == 0) m_pApp->SetDeviceRight(0);
  return r;
}
