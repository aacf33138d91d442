/*
 * Builds the family 1 PIN commands: verification by challenge cryptogram or in clear, change,
 * reload, unlock, retry state and clearing of security states. PIN keys come from PinKey and
 * cryptograms from CApduMgrMass1::DesBytes. The reload and unlock commands add a MAC through
 * SendUnderAdmin. Each challenge is fetched just before the command that uses it, and keys, PIN
 * blocks and command texts holding secrets are wiped once used.
 */
#include "CApduMgrMass1PIN.h"

#include <cstdio>
#include <string>

#include "CApduMgrMass1.h"
#include "Mass1Apdu.h"
#include "skf.h"

using mass1::Bytes;

namespace {

bool ValidPinId(unsigned int id) { return id == 0 || id == 1; }

// The administrator key that follows the administrator PIN: kind 0x38, ID 1.
const unsigned char kAdminKeyValue[5] = {0x38, 0xF0, 0x33, 0x03, 0xFF};

// Block of the PIN setting commands: length byte, PIN, FF up to size bytes.
Bytes PinBlock(const unsigned char* pin, unsigned int n, size_t size) {
  // For example, a 4-byte PIN p0..p3 with size 8 gives 04 p0 p1 p2 p3 FF FF FF. Callers keep n + 1
  // within size.
  Bytes b{static_cast<unsigned char>(n)};
  b.insert(b.end(), pin, pin + n);
  b.resize(size, 0xFF);
  return b;
}

// The commands that set a PIN under the administrator PIN: header, the block encrypted under
// the administrator PIN's key, the MAC under it over header and cryptogram from a 4-byte
// challenge.
unsigned int SendUnderAdmin(ApduContext* ctx, const Bytes& header, const unsigned char* adminPin,
                            unsigned int adminLen, Bytes block) {
  // block is taken by value so that it can be wiped here after encryption.
  Bytes adminKey, cryptogram, challenge, mac;
  if (!CApduMgrMass1PIN::PinKey(adminPin, adminLen, adminKey)) return SAR_INVALIDPARAMERR;
  const bool enc = CApduMgrMass1::DesBytes(block, adminKey, true, cryptogram);
  mass1::Wipe(block);
  unsigned int rc = enc ? 0 : SAR_FAIL;
  if (rc == 0) rc = CApduMgrMass1::GetChallenge(ctx, 4, challenge);
  Bytes cmd(header);
  if (rc == 0) {
    // The 4-byte challenge, padded with 4 zero bytes, is the MAC's 8-byte initial value.
    challenge.resize(8, 0);
    cmd.insert(cmd.end(), cryptogram.begin(), cryptogram.end());
    // The MAC covers header and cryptogram. PinReload's Lc 0x1C = 28 counts its 24-byte cryptogram
    // and a 4-byte MAC.
    if (!CApduMgrMass1::MacBytes(challenge, cmd, adminKey, mac)) rc = SAR_FAIL;
  }
  // The key is wiped whether or not the MAC succeeded, before the command goes out.
  mass1::Wipe(adminKey);
  if (rc == 0) {
    cmd.insert(cmd.end(), mac.begin(), mac.end());
    rc = CApduMgrMass1::Transmit_Apdu(ctx, cmd);
  }
  mass1::Wipe(cmd);
  mass1::Wipe(cryptogram);
  return rc;
}

}  // namespace

bool CApduMgrMass1PIN::PinKey(const unsigned char* pin, unsigned int n, Bytes& key) {
  // For example, a 6-byte PIN gives its 6 bytes followed by 10 FF bytes.
  if (pin == nullptr || n == 0 || n > 16) return false;
  key.assign(pin, pin + n);
  key.resize(16, 0xFF);
  return true;
}

unsigned int CApduMgrMass1PIN::VerifyPin(ApduContext* ctx, unsigned int pinId, int mode, Bytes& data) {
  if (!ValidPinId(pinId)) return SAR_INVALIDPARAMERR;
  char head[16];
  if (mode == 1) {
    // For example, PIN ID 1 gives "0020010102".
    std::snprintf(head, sizeof head, "002001%02x02", pinId);
    // The state is two bytes; any other answer is no state at all.
    Bytes state;
    unsigned int rc = mass1::SendText(ctx, head, &state);
    if (rc == 0 && state.size() != 2) rc = SAR_FAIL;
    if (rc == 0) data.insert(data.end(), state.begin(), state.end());
    return rc;
  }
  // Mode 0 takes the cryptogram from data.
  if (mode != 0 || data.size() < 2 || data.size() > 16) return SAR_INVALIDPARAMERR;
  // For example, PIN ID 1 with an 8-byte cryptogram gives "0420000108" followed by 16 hex digits.
  std::snprintf(head, sizeof head, "042000%02x%02x", pinId, static_cast<unsigned int>(data.size()));
  std::string text = head + mass1::HexText(data);
  unsigned int rc = mass1::SendText(ctx, text);
  // The text holds the cryptogram.
  mass1::Wipe(text);
  return rc;
}

unsigned int CApduMgrMass1PIN::VerifyPIN(ApduContext* ctx, unsigned int pinId, const unsigned char* pin,
                                         unsigned int n) {
  if (!ValidPinId(pinId)) return SAR_INVALIDPARAMERR;
  Bytes key, challenge, cryptogram;
  if (!PinKey(pin, n, key)) return SAR_INVALIDPARAMERR;
  unsigned int rc = CApduMgrMass1::GetChallenge(ctx, 8, challenge);
  // The 8-byte challenge, encrypted under the PIN's key, is the cryptogram handed to mode 0.
  if (rc == 0 && !CApduMgrMass1::DesBytes(challenge, key, true, cryptogram)) rc = SAR_FAIL;
  mass1::Wipe(key);
  if (rc == 0) rc = VerifyPin(ctx, pinId, 0, cryptogram);
  mass1::Wipe(cryptogram);
  return rc;
}

unsigned int CApduMgrMass1PIN::PinChange(ApduContext* ctx, unsigned int pinId, const unsigned char* oldPin,
                                         unsigned int oldLen, const unsigned char* newPin,
                                         unsigned int newLen) {
  if (!ValidPinId(pinId) || oldPin == nullptr || newPin == nullptr || oldLen < 2 || oldLen > 16 ||
      newLen < 2 || newLen > 16)
    return SAR_INVALIDPARAMERR;
  Bytes oldKey, newKey, challenge, encChallenge, encNew;
  // PinKey cannot fail here, since both PINs were checked for null and for 2 to 16 bytes.
  PinKey(oldPin, oldLen, oldKey);
  PinKey(newPin, newLen, newKey);
  unsigned int rc = CApduMgrMass1::GetChallenge(ctx, 8, challenge);
  if (rc == 0 && !(CApduMgrMass1::DesBytes(challenge, oldKey, true, encChallenge) &&
                   CApduMgrMass1::DesBytes(newKey, oldKey, true, encNew)))
    rc = SAR_FAIL;
  mass1::Wipe(oldKey);
  if (rc == 0) {
    char head[16];
    std::snprintf(head, sizeof head, "845E01%02x18", pinId);
    // Lc 0x18 = 24 is the 8-byte encrypted challenge plus the 16-byte encrypted new key.
    std::string text = head + mass1::HexText(encChallenge) + mass1::HexText(encNew);
    rc = mass1::SendText(ctx, text);
    mass1::Wipe(text);
  }
  mass1::Wipe(encNew);
  // The administrator key is rewritten with the new key as hex text only after the card accepted
  // the new administrator PIN. This keeps the key equal to the PIN.
  if (rc == 0 && pinId == 0) {
    std::string keyText = mass1::HexText(newKey);
    rc = CApduMgrMass1::KeyWrite(ctx, 0x84, 0x38, 1, kAdminKeyValue, sizeof kAdminKeyValue,
                                 keyText.c_str());
    mass1::Wipe(keyText);
  }
  mass1::Wipe(newKey);
  return rc;
}

unsigned int CApduMgrMass1PIN::PinReload(ApduContext* ctx, unsigned int pinId, const unsigned char* adminPin,
                                         unsigned int adminLen, const unsigned char* newPin,
                                         unsigned int newLen) {
  if (!ValidPinId(pinId) || adminPin == nullptr || newPin == nullptr || adminLen < 2 ||
      adminLen > 16 || newLen < 2 || newLen > 16)
    return SAR_INVALIDPARAMERR;
  // P1 00 here, where PinChange uses 01; P2 is the PIN ID.
  const Bytes header{0x84, 0x5E, 0x00, static_cast<unsigned char>(pinId), 0x1C};
  return SendUnderAdmin(ctx, header, adminPin, adminLen, PinBlock(newPin, newLen, 24));
}

unsigned int CApduMgrMass1PIN::PinUnlock(ApduContext* ctx, unsigned int pinId, const unsigned char* adminPin,
                                         unsigned int adminLen, const unsigned char* newPin,
                                         unsigned int newLen) {
  // The 8-byte block holds the length byte and at most 7 PIN bytes.
  if (pinId != 1 || adminPin == nullptr || newPin == nullptr || adminLen < 2 || adminLen > 16 ||
      newLen < 2 || newLen + 1 > 8)
    return SAR_INVALIDPARAMERR;
  // Lc 0x0C = 12 is the 8-byte cryptogram plus the 4-byte MAC.
  const Bytes header{0x84, 0x24, 0x00, 0x01, 0x0C};
  return SendUnderAdmin(ctx, header, adminPin, adminLen, PinBlock(newPin, newLen, 8));
}

unsigned int CApduMgrMass1PIN::GetPinState(ApduContext* ctx, unsigned int pinId, Bytes& out) {
  return VerifyPin(ctx, pinId, 1, out);
}

// Sent as fixed text, with no PIN ID or data.
unsigned int CApduMgrMass1PIN::ClearStatus(ApduContext* ctx) { return mass1::SendText(ctx, "0000000300"); }

unsigned int CApduMgrMass1PIN100::VerifyPIN(ApduContext* ctx, unsigned int pinId, const unsigned char* pin,
                                            unsigned int n) {
  // The early firmware takes the PIN itself, 1 to 64 bytes, with the PIN ID as P2.
  if (!ValidPinId(pinId) || pin == nullptr || n == 0 || n > 64) return SAR_INVALIDPARAMERR;
  Bytes cmd = mass1::Cmd(0x00, 0x20, 0x00, static_cast<unsigned char>(pinId), pin, n);
  unsigned int rc = CApduMgrMass1::Transmit_Apdu(ctx, cmd);
  // cmd holds the PIN in clear.
  mass1::Wipe(cmd);
  return rc;
}
