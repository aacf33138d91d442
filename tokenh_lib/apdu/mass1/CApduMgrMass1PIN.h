// Family 1 PIN commands. PIN IDs are 0 (administrator) and 1 (user); any other ID gives
// SAR_INVALIDPARAMERR before anything is sent. A PIN's key on the card is the PIN padded with
// FF to 16 bytes; every cryptogram is two-key triple DES (ECB) under such a key.
//
// Wrong PINs come back as the status word 63Cx itself (x tries left) for the layer above.
// PINs, keys and cryptograms are never logged. Callers hold the device lock: each challenge
// and the command that uses it must follow one another.
#pragma once

#include <vector>

class ApduContext;

class CApduMgrMass1PIN {
 public:
  // mode 1: "002001 ID 02", the PIN's retry state (limit, tries left), appended to data;
  // an answer of another length than 2 bytes gives SAR_FAIL.
  // mode 0: "042000 ID Lc cryptogram" with data the cryptogram (2 to 16 bytes).
  // Other modes, PIN IDs or cryptogram lengths give SAR_INVALIDPARAMERR.
  static unsigned int VerifyPin(ApduContext* ctx, unsigned int pinId, int mode,
                                std::vector<unsigned char>& data);
  // Verification with a cryptogram: an 8-byte challenge encrypted under the PIN's key
  // (the PIN padded with FF to 16 bytes). PIN of 1 to 16 bytes.
  static unsigned int VerifyPIN(ApduContext* ctx, unsigned int pinId, const unsigned char* pin,
                                unsigned int n);
  // "845E01 ID 18": an 8-byte challenge and the new PIN (padded with FF to 16 bytes), both
  // encrypted under the old PIN's key. Old and new PIN 2 to 16 bytes. After a successful
  // change of the administrator PIN (ID 0) the administrator key (kind 0x38, ID 1) is written
  // anew with the new PIN; a failure of that write is returned.
  static unsigned int PinChange(ApduContext* ctx, unsigned int pinId, const unsigned char* oldPin,
                                unsigned int oldLen, const unsigned char* newPin,
                                unsigned int newLen);
  // "845E00 ID 1C": the block length byte, new PIN, FF padding (24 bytes) encrypted under the
  // administrator PIN's key, then the retail MAC under that key over the command, its initial
  // value a 4-byte challenge and 4 zero bytes. Sets the PIN and its tries. PINs 2 to 16 bytes.
  static unsigned int PinReload(ApduContext* ctx, unsigned int pinId, const unsigned char* adminPin,
                                unsigned int adminLen, const unsigned char* newPin,
                                unsigned int newLen);
  // "842400010C": as PinReload with an 8-byte block, for the user PIN (pinId must be 1). A new
  // PIN whose length byte and bytes do not fit 8 bytes (more than 7) gives SAR_INVALIDPARAMERR.
  static unsigned int PinUnlock(ApduContext* ctx, unsigned int pinId, const unsigned char* adminPin,
                                unsigned int adminLen, const unsigned char* newPin,
                                unsigned int newLen);
  // 00 20 01 ID 02: two state bytes (limit, tries left) appended to out.
  static unsigned int GetPinState(ApduContext* ctx, unsigned int pinId, std::vector<unsigned char>& out);
  // 00 00 00 03 00: the security states cleared.
  static unsigned int ClearStatus(ApduContext* ctx);

  // The 16-byte key of a PIN (PIN padded with FF); false when the PIN is empty or longer.
  static bool PinKey(const unsigned char* pin, unsigned int n, std::vector<unsigned char>& key);
};

// Keys of the early firmware (hardware 0.0, firmware 0.1) verify the PIN in clear.
class CApduMgrMass1PIN100 {
 public:
  // 00 20 00 ID Lc PIN (1 to 64 bytes).
  static unsigned int VerifyPIN(ApduContext* ctx, unsigned int pinId, const unsigned char* pin,
                                unsigned int n);
};
