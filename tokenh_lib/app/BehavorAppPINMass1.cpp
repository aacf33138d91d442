/*
 * Family 1 PIN operations select the application's DF, then call the family 1 PIN commands with
 * the PIN bytes and their length. Any failure of a PIN command is passed through WrongPin. After a
 * success, the tries left are read back from the PIN state: through the application for a verify,
 * and through GetPINInfo here otherwise.
 */
#include "BehavorAppPINMass1.h"

#include <cstring>
#include <vector>

#include "CApduMgrMass1.h"
#include "CApduMgrMass1PIN.h"
#include "CApplicationMass1.h"
#include "CUKeyBase.h"
#include "skf.h"

namespace {

const unsigned char* Bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }
// Lengths are capped at 128, so a longer PIN is sent as its first 128 bytes.
unsigned int Len(const char* text) { return static_cast<unsigned int>(strnlen(text, 128)); }

}  // namespace

unsigned int BehavorAppPINMass1::WrongPin(unsigned int r, unsigned int* retry) {
  if ((r & 0xFFF0) == 0x63C0 && (r >> 16) == 0) {
    if (retry != nullptr) *retry = r & 0x0F;
    return SAR_PIN_INCORRECT;
  }
  return r;
}

unsigned int BehavorAppPINMass1::VerifyPIN(unsigned int type, const char* pin, unsigned int* retry) {
  if (pin == nullptr || type > 1) return SAR_INVALIDPARAMERR;
  unsigned int r = m_pApp->SelectDF();
  if (r != 0) return r;
  CUKeyBase* ukey = m_pApp->GetUKey();
  if (ukey == nullptr) return SAR_INVALIDHANDLEERR;
  const unsigned char* v = ukey->GetVersion();
  // Only version bytes 00 00 00 01 send the PIN in clear. The four bytes are read without a length
  // check.
  const bool clear = v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 1;
  r = clear ? CApduMgrMass1PIN100::VerifyPIN(ukey, type, Bytes(pin), Len(pin))
            : CApduMgrMass1PIN::VerifyPIN(ukey, type, Bytes(pin), Len(pin));
  if (r != 0) return WrongPin(r, retry);
  unsigned int max = 0, left = 0;
  char isDefault = 0;
  // A verify that passed still returns the info read's failure when that read fails.
  r = m_pApp->PerformGetPINInfo(type, &max, &left, &isDefault);
  if (r == 0 && retry != nullptr) *retry = left;
  return r;
}

unsigned int BehavorAppPINMass1::ChangePIN(unsigned int type, const char* oldPin, const char* newPin,
                                           unsigned int* retry) {
  if (oldPin == nullptr || newPin == nullptr || type > 1) return SAR_INVALIDPARAMERR;
  unsigned int r = m_pApp->SelectDF();
  if (r != 0) return r;
  r = CApduMgrMass1PIN::PinChange(m_pApp->Ctx(), type, Bytes(oldPin), Len(oldPin), Bytes(newPin), Len(newPin));
  if (r != 0) return WrongPin(r, retry);
  unsigned int max = 0, left = 0;
  char isDefault = 0;
  r = GetPINInfo(type, &max, &left, &isDefault);
  if (r == 0 && retry != nullptr) *retry = left;
  return r;
}

unsigned int BehavorAppPINMass1::GetPINInfo(unsigned int type, unsigned int* maxRetry, unsigned int* remainRetry,
                                            char* defaultPin) {
  if (type > 1) return SAR_INVALIDPARAMERR;
  unsigned int r = m_pApp->SelectDF();
  if (r != 0) return r;
  std::vector<unsigned char> state;
  r = CApduMgrMass1PIN::GetPinState(m_pApp->Ctx(), type, state);
  if (r != 0) return r;
  if (state.size() < 2) return SAR_FAIL;
  // State {0x00, 0xA3} gives limit 10, tries left 3 and the default flag 1. A reply shorter than 2
  // bytes gives SAR_FAIL.
  unsigned int max = state[1] >> 4, left = state[1] & 0x0F;
  // Each output is optional; a null pointer is skipped.
  if (maxRetry != nullptr) *maxRetry = max;
  if (remainRetry != nullptr) *remainRetry = left;
  if (defaultPin != nullptr) *defaultPin = state[0] == 0 ? 1 : 0;
  return SAR_OK;
}

unsigned int BehavorAppPINMass1::UnblockPIN(const char* adminPin, const char* newUserPin, unsigned int* retry) {
  if (adminPin == nullptr || newUserPin == nullptr) return SAR_INVALIDPARAMERR;
  unsigned int r = m_pApp->SelectDF();
  if (r != 0) return r;
  r = CApduMgrMass1PIN::PinReload(m_pApp->Ctx(), 1, Bytes(adminPin), Len(adminPin), Bytes(newUserPin),
                                  Len(newUserPin));
  if (r != 0) return WrongPin(r, retry);
  unsigned int max = 0, left = 0;
  char isDefault = 0;
  // The tries reported are those of type 0. retry may be null here, unlike in family 0.
  r = GetPINInfo(0, &max, &left, &isDefault);
  if (r == 0 && retry != nullptr) *retry = left;
  return r;
}

unsigned int BehavorAppPINMass1::ClearSecureState() {
  ApduContext* ctx = m_pApp->Ctx();
  if (ctx == nullptr) return SAR_INVALIDHANDLEERR;
  // Unlike family 0, no containers are notified and no device right is changed. The reset's
  // failure returns before any select.
  const unsigned int r = CApduMgrMass1::Reset(ctx);
  if (r != 0) return r;
  return m_pApp->SelectDF();
}
