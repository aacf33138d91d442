// Family 1 on-card RSA (CLA A0). A key pair lives in a key pair file (EF type 0x2A) of the
// current DF, named by its fid in P1 P2; the temporary pair lives as long as the key is
// plugged. Numbers are big-endian; the public exponent is 65537. A command carries at most
// 250 data bytes, so 2048-bit operands and components travel in parts.
#pragma once

#include <vector>

class ApduContext;

// An RSA key by its components (big-endian); n and e alone for a public key.
struct Mass1RsaKey {
  std::vector<unsigned char> n, e, p, q, dp, dq, qinv;
  void Wipe();
};

class CApduMgrMass1RSABase {
 public:
  // A0 04 00 component Le n: one component of the temporary pair, appended to out:
  // 02..06 (P, Q, DP, DQ, QInv) with n = 0x40 for 1024 bits, 84..88 with n = 0x80 for 2048.
  static unsigned int RSA_TMP_Export(ApduContext* ctx, unsigned char component, unsigned int n,
                                     std::vector<unsigned char>& out);
  // A0 84 00 p2 Lc data: tag-length-value fields into the temporary pair (p2 = 0) or, as
  // RSA_Import, into key pair file fid.
  static unsigned int RSA_TMP_Import(ApduContext* ctx, unsigned char p2,
                                     const std::vector<unsigned char>& tlv);
  static unsigned int RSA_Import(ApduContext* ctx, unsigned short fid,
                                 const std::vector<unsigned char>& tlv);
  // Imports a whole key (modulus, then P, Q, DP, DQ, QInv of k/2 bytes each) of 1024 or
  // 2048 bits into fid (0: the temporary pair). Tags 6E/70/71/50/51/49 for 1024 bits,
  // 6F (two halves)/72/73/53/54/52 for 2048.
  static unsigned int RSA_ImportKey(ApduContext* ctx, unsigned short fid, unsigned int bits,
                                    const Mass1RsaKey& key);

  // PKCS #1 v1.5 type 1 block of k bytes around data (data at most k - 11 bytes).
  static bool PadType1(const unsigned char* data, unsigned int len, unsigned int k,
                       std::vector<unsigned char>& block);
  // The data of a type 1 block; false when the padding is wrong.
  static bool UnpadType1(const std::vector<unsigned char>& block, std::vector<unsigned char>& data);

 protected:
  // Raw operation (INS 08 public, 88 private, 8A de-envelope) on a k-byte operand, in parts
  // of at most 0x80 bytes for 2048 bits; the answer appended to out.
  static unsigned int Operate(ApduContext* ctx, unsigned char ins, unsigned short fid,
                              unsigned int k, const unsigned char* in, unsigned int len,
                              std::vector<unsigned char>& out);
  // Sign: PKCS #1 type 1 padding, then the private operation. Verify: the public operation,
  // the padding removed and compared with hash (SAR_FAIL when the padding is wrong or the
  // data differs).
  static unsigned int Sign(ApduContext* ctx, unsigned short fid, unsigned int k,
                           const unsigned char* hash, unsigned int len,
                           std::vector<unsigned char>& sig);
  static unsigned int Verify(ApduContext* ctx, unsigned short fid, unsigned int k,
                             const unsigned char* hash, unsigned int len,
                             const unsigned char* sig, unsigned int sigLen);
};

class CApduMgrMass1RSA1024 : public CApduMgrMass1RSABase {
 public:
  // A0 02 fid 00: a new pair in the file; the modulus (128 bytes) appended to modulus.
  static unsigned int RSAGenerateKey_1024(ApduContext* ctx, unsigned short fid,
                                          std::vector<unsigned char>& modulus);
  // A0 04 00 00 00: a new temporary pair; its modulus appended.
  static unsigned int RSA_TMP_GenerateKeyPair_1024(ApduContext* ctx, std::vector<unsigned char>& modulus);
  // The temporary pair's private components (after RSA_TMP_GenerateKeyPair_1024).
  static unsigned int RSA_TMP_ExportKey_1024(ApduContext* ctx, Mass1RsaKey& key);
  // A0 06 fid 82: "6E 80" and the modulus; the 128 modulus bytes appended.
  static unsigned int RSA_ExportN_1024(ApduContext* ctx, unsigned short fid,
                                       std::vector<unsigned char>& modulus);
  // A0 08 / 88 / 8A fid Lc data (128 bytes): the raw public / private / de-envelope operation.
  static unsigned int RSA_Encrypt_1024(ApduContext* ctx, unsigned short fid, const unsigned char* in,
                                       unsigned int len, std::vector<unsigned char>& out);
  static unsigned int RSA_Decrypt_1024(ApduContext* ctx, unsigned short fid, const unsigned char* in,
                                       unsigned int len, std::vector<unsigned char>& out);
  static unsigned int RSA_DigitalDeEnvelope_1024(ApduContext* ctx, unsigned short fid,
                                                 const unsigned char* in, unsigned int len,
                                                 std::vector<unsigned char>& out);
  static unsigned int RSA_Sign_1024(ApduContext* ctx, unsigned short fid, const unsigned char* hash,
                                    unsigned int len, std::vector<unsigned char>& sig);
  static unsigned int RSA_Verify_1024(ApduContext* ctx, unsigned short fid, const unsigned char* hash,
                                      unsigned int len, const unsigned char* sig, unsigned int sigLen);
};

class CApduMgrMass1RSA2048 : public CApduMgrMass1RSABase {
 public:
  // A0 02 fid 00; the 256-byte modulus (taken with RSA_ExportN_2048 when the answer is short).
  static unsigned int RSAGenerateKey_2048(ApduContext* ctx, unsigned short fid,
                                          std::vector<unsigned char>& modulus);
  // A0 04 80 00 00.
  static unsigned int RSA_TMP_GenerateKeyPair_2048(ApduContext* ctx, std::vector<unsigned char>& modulus);
  static unsigned int RSA_TMP_ExportKey_2048(ApduContext* ctx, Mass1RsaKey& key);
  // A0 06 fid 82 twice: "6F 80" and each half.
  static unsigned int RSA_ExportN_2048(ApduContext* ctx, unsigned short fid,
                                       std::vector<unsigned char>& modulus);
  // 256-byte operands in three parts.
  static unsigned int RSA_Encrypt_2048(ApduContext* ctx, unsigned short fid, const unsigned char* in,
                                       unsigned int len, std::vector<unsigned char>& out);
  static unsigned int RSA_Decrypt_2048(ApduContext* ctx, unsigned short fid, const unsigned char* in,
                                       unsigned int len, std::vector<unsigned char>& out);
  static unsigned int RSA_DigitalDeEnvelope_2048(ApduContext* ctx, unsigned short fid,
                                                 const unsigned char* in, unsigned int len,
                                                 std::vector<unsigned char>& out);
  static unsigned int RSA_Sign_2048(ApduContext* ctx, unsigned short fid, const unsigned char* hash,
                                    unsigned int len, std::vector<unsigned char>& sig);
  static unsigned int RSA_Verify_2048(ApduContext* ctx, unsigned short fid, const unsigned char* hash,
                                      unsigned int len, const unsigned char* sig, unsigned int sigLen);
};

// By key size: 1024 and 2048 bits go to the classes above, any other size gives
// SAR_NOTSUPPORTYETERR.
class CApduMgrMass1RSA : public CApduMgrMass1RSABase {
 public:
  static unsigned int RSAGenerateKey(ApduContext* ctx, unsigned int bits, unsigned short fid,
                                     std::vector<unsigned char>& modulus);
  // A temporary pair, returned whole (n, e, P, Q, DP, DQ, QInv).
  static unsigned int RSA_TMP_GenerateKeyPair(ApduContext* ctx, unsigned int bits, Mass1RsaKey& key);
  static unsigned int RSA_ExportN(ApduContext* ctx, unsigned int bits, unsigned short fid,
                                  std::vector<unsigned char>& modulus);
  static unsigned int RSA_Encrypt(ApduContext* ctx, unsigned int bits, unsigned short fid,
                                  const unsigned char* in, unsigned int len,
                                  std::vector<unsigned char>& out);
  static unsigned int RSA_Decrypt(ApduContext* ctx, unsigned int bits, unsigned short fid,
                                  const unsigned char* in, unsigned int len,
                                  std::vector<unsigned char>& out);
  static unsigned int RSA_DigitalDeEnvelope(ApduContext* ctx, unsigned int bits, unsigned short fid,
                                            const unsigned char* in, unsigned int len,
                                            std::vector<unsigned char>& out);
  static unsigned int RSA_Sign(ApduContext* ctx, unsigned int bits, unsigned short fid,
                               const unsigned char* hash, unsigned int len,
                               std::vector<unsigned char>& sig);
  static unsigned int RSA_Verify(ApduContext* ctx, unsigned int bits, unsigned short fid,
                                 const unsigned char* hash, unsigned int len,
                                 const unsigned char* sig, unsigned int sigLen);
};
