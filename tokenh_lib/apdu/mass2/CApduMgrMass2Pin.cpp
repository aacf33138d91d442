/*
 * Sends the key's PIN commands as APDUs: reading a PIN's try counters, verifying, changing and
 * unblocking a PIN, and clearing an application's security state. Verification answers a card
 * challenge with a cryptogram under a key derived from the PIN. Change and unblock send the new
 * PIN under a key derived from the old or administrator PIN, with a MAC appended. A 63xx status
 * becomes a wrong or locked PIN, and each success rereads the tries left.
 */
#include "CApduMgrMass2.h"

#include <cstring>

#include "CApduMgrMass2Internal.h"

using namespace qk::mass2;

// ---------------------------------------------------------------------------------------------
// PINs

unsigned int CApduMgrMass2::GetPinInfo(unsigned short app, unsigned int type, unsigned char* limit,
                                       unsigned char* left, unsigned char* isDefault) {
  // The type goes in P2. The reply is read as limit, tries left and a default flag, one byte each.
  if (type > 1) return SAR_INVALIDPARAMERR;
  Body b;
  b.U16(app);
  Bytes cmd, resp;
  unsigned int r = Make(cmd, kCla, 0x14, 0x00, static_cast<unsigned char>(type), b, 3);
  if (!r) r = Transmit_Apdu(cmd, resp);
  if (r) return r;
  // Extra reply bytes are ignored, and null outputs are skipped.
  if (resp.size() < 3) return SAR_FAIL;
  if (limit) *limit = resp[0];
  if (left) *left = resp[1];
  if (isDefault) *isDefault = resp[2];
  return SAR_OK;
}

namespace {
// Any status whose high byte is 0x63 counts, e.g. 0x63C2.
bool IsRetryStatus(unsigned int r) { return (r & 0xFFFFFF00u) == 0x6300u; }

// The verdict of a PIN command: 63Cx stores x and is a wrong PIN (locked at 0 when asked).
unsigned int PinVerdict(unsigned int r, unsigned int* left, bool lockedAtZero) {
  if (!IsRetryStatus(r)) return r;
  // Only the low nibble is the count: 0x63C2 gives 2 and SAR_PIN_INCORRECT. 0x63C0 gives
  // SAR_PIN_LOCKED when lockedAtZero. Other statuses, including success, pass through.
  unsigned int n = r & 0x0F;
  if (left) *left = n;
  return (lockedAtZero && n == 0) ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
}
}  // namespace

unsigned int CApduMgrMass2::VerifyPin(unsigned short app, unsigned int type, const char* pin,
                                      unsigned int* left) {
  if (!pin || type > 1) return SAR_INVALIDPARAMERR;
  Bytes challenge;
  unsigned int r = GetChallenge(challenge);
  if (r) return r;
  Bytes key, cryptogram;
  // The derived key is wiped on every return path, including early errors.
  WipeOnExit wipeKey(key);
  r = SecureKey(pin, key);
  if (!r) r = SecureMessage(key, challenge.data(), 8, cryptogram);
  if (r) return r;
  Body b;
  b.U16(app).Raw(cryptogram);
  Bytes cmd;
  r = Make(cmd, kClaSm, 0x18, 0x00, static_cast<unsigned char>(type), b, kNoLe);
  if (!r) r = PinVerdict(Transmit_Apdu(cmd), left, true);
  if (r) return r;
  // The PIN is verified; the tries left are reported when the key tells them.
  unsigned char n = 0;
  // A failed reread does not fail the verification.
  if (GetPinInfo(app, type, nullptr, &n, nullptr) == SAR_OK && left) *left = n;
  return SAR_OK;
}

// ChangePin and UnblockPin: 84 ins 00 p2, app, SecureMessage(K, new PIN field) (32), MAC (4),
// K = SecureKey(keyText).
unsigned int CApduMgrMass2::SendProtected(unsigned char ins, unsigned char p2, unsigned short app,
                                          const char* keyText, const char* newPin, unsigned int* left,
                                          unsigned int pinTypeForInfo, bool lockedWhenZero) {
  // The new PIN is NUL-padded into a 16-byte field, wiped on exit with the key. Both callers hold
  // the PIN to at most 16 characters.
  Bytes key, field(16, 0), cryptogram;
  WipeOnExit wipeKey(key), wipeField(field);
  std::memcpy(field.data(), newPin, std::strlen(newPin));
  unsigned int r = SecureKey(keyText, key);
  if (!r) r = SecureMessage(key, field.data(), 16, cryptogram);
  if (r) return r;
  Body b;
  b.U16(app).Raw(cryptogram);
  Bytes cmd, mac;
  r = Make(cmd, kClaSm, ins, 0x00, p2, b, kNoLe, 4);
  // The MAC uses the same derived key over the built command and is appended after it.
  if (!r) r = SecureMac(key, cmd, mac);
  if (r) return r;
  cmd.insert(cmd.end(), mac.begin(), mac.end());
  r = PinVerdict(Transmit_Apdu(cmd), left, lockedWhenZero);
  if (r) return r;
  unsigned char n = 0;
  // The changed PIN's counters are reread for ChangePin, type 0's for UnblockPin.
  if (GetPinInfo(app, pinTypeForInfo, nullptr, &n, nullptr) == SAR_OK && left) *left = n;
  return SAR_OK;
}

unsigned int CApduMgrMass2::ChangePin(unsigned short app, unsigned int type, const char* oldPin,
                                      const char* newPin, unsigned int* left) {
  if (!oldPin || !newPin || type > 1) return SAR_INVALIDPARAMERR;
  size_t n = std::strlen(newPin);
  if (n < 6 || n > 16) return SAR_PIN_LEN_RANGE;
  return SendProtected(0x16, static_cast<unsigned char>(type), app, oldPin, newPin, left, type, true);
}

unsigned int CApduMgrMass2::UnblockPin(unsigned short app, const char* adminPin, const char* newPin,
                                       unsigned int* left) {
  if (!adminPin || !newPin) return SAR_INVALIDPARAMERR;
  size_t n = std::strlen(newPin);
  if (n == 0 || n > 16) return SAR_PIN_LEN_RANGE;  // the new PIN travels in a 16-byte field
  // P2 is 0, and a zero count still gives SAR_PIN_INCORRECT rather than SAR_PIN_LOCKED.
  return SendProtected(0x1A, 0x00, app, adminPin, newPin, left, 0, false);
}

unsigned int CApduMgrMass2::ClearSecureState(unsigned short app) {
  Body b;
  b.U16(app);
  Bytes cmd;
  unsigned int r = Make(cmd, kCla, 0x1C, 0x00, 0x00, b, kNoLe);
  return r ? r : Transmit_Apdu(cmd);
}
