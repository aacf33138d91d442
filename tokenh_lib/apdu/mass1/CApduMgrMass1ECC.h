// Family 1 on-card SM2 (CLA A0). Keys: X, Y, D of 32 bytes each, big-endian; a public key is
// X || Y (64 bytes). A key pair lives in a key pair file (EF type 0x2A) of the current DF,
// named by fid; the temporary pair lives as long as the key is plugged. The card's SM2 cipher
// order is X || Y || C2 || C3 (C3 the 32-byte hash).
#pragma once

#include <vector>

class ApduContext;

class CApduMgrMass1ECC {
 public:
  // A0 14 00 00 00: a new temporary pair.
  static unsigned int ECC_TMP_GenerateKeyPair(ApduContext* ctx);
  // A0 14 01 00 20 then A0 14 02 00 20: X || Y appended.
  static unsigned int ECC_TMP_ExportPub(ApduContext* ctx, std::vector<unsigned char>& xy);
  // A0 14 03 00 20: D appended.
  static unsigned int ECC_TMP_ExportPrv(ApduContext* ctx, std::vector<unsigned char>& d);
  // A0 12 fid 00: a new pair in the file; X || Y appended.
  static unsigned int ECC_GenerateKeyPair(ApduContext* ctx, unsigned short fid,
                                          std::vector<unsigned char>& xy);
  // A0 16 fid 44: "58 20 X 59 20 Y"; X || Y appended.
  static unsigned int ECC_ExportPub(ApduContext* ctx, unsigned short fid, std::vector<unsigned char>& xy);
  // A0 94 81 00 / 82 00 (temporary) with "58 20 X" / "59 20 Y"; the file forms select fid and
  // send A0 94 01 00 / 02 00.
  static unsigned int ECC_TMP_ImportPub(ApduContext* ctx, const unsigned char* xy, unsigned int len);
  static unsigned int ECC_ImportPub(ApduContext* ctx, unsigned short fid, const unsigned char* xy,
                                    unsigned int len);
  // A0 94 83 00 (temporary) / 03 00 (the selected file) with "45 20 D".
  static unsigned int ECC_TMP_ImportPrv(ApduContext* ctx, const unsigned char* d, unsigned int len);
  static unsigned int ECC_ImportPrv(ApduContext* ctx, unsigned short fid, const unsigned char* d,
                                    unsigned int len);
  // A0 1C fid Lc data (1..127 bytes): the cipher X || Y || C2 || C3 appended.
  static unsigned int ECC_Encrypt(ApduContext* ctx, unsigned short fid, const unsigned char* in,
                                  unsigned int len, std::vector<unsigned char>& cipher);
  // A0 9C fid Lc cipher (card order): the plain data appended.
  static unsigned int ECC_Decrypt(ApduContext* ctx, unsigned short fid, const unsigned char* cipher,
                                  unsigned int len, std::vector<unsigned char>& out);
  // A0 98 fid 20 digest (32 bytes): r || s appended.
  static unsigned int ECC_Sign(ApduContext* ctx, unsigned short fid, const unsigned char* digest,
                               unsigned int len, std::vector<unsigned char>& rs);
  // A0 18 fid Lc digest (32) || r || s: 0 when the signature verifies.
  static unsigned int ECC_Verify(ApduContext* ctx, unsigned short fid, const unsigned char* digest,
                                 unsigned int len, const unsigned char* rs, unsigned int rsLen);
  // A0 0D 00 00 Lc data: the card's Z value appended.
  static unsigned int ECC_GetZ(ApduContext* ctx, const unsigned char* data, unsigned int len,
                               std::vector<unsigned char>& z);
  // A0 1E 01 00 Lc the public keys, then A0 1E 02 00 Lc the own private value; the answer of
  // the second appended.
  static unsigned int ECC_KeyExchange(ApduContext* ctx, const std::vector<unsigned char>& publicKeys,
                                      const std::vector<unsigned char>& ownPrivate,
                                      std::vector<unsigned char>& out);
  // A0 9A fid Lc cipher: the decrypted key appended.
  static unsigned int ECC_DigitalReEnvelope_DecryptKey(ApduContext* ctx, unsigned short fid,
                                                       const unsigned char* cipher, unsigned int len,
                                                       std::vector<unsigned char>& out);
  // 00 88 0B 00 Lc data: the answer appended.
  static unsigned int ECC_DigitalReEnvelope_InternalAuth(ApduContext* ctx, const unsigned char* data,
                                                         unsigned int len,
                                                         std::vector<unsigned char>& out);
};
