// Family 1 device-level face, used by BehavorUKeyMass1: each operation runs the family-1
// command set (CApduMgrMass1 and its sibling classes) through the device object, which is
// also their ApduContext. Device authentication is SM4-ECB under the 16-byte device key of
// 8 random bytes and 8 zero bytes, done by the caller (DevAuth takes the cryptogram).
#pragma once

#include <vector>

#include "CApduDeviceFace.h"
#include "skf.h"

class ApduContext;

class CApduMass1 : public CApduDeviceFace {
 public:
  explicit CApduMass1(CUKeyBase* ukey) : CApduDeviceFace(ukey) {}

  // The 128-byte token information: label at bytes 0..31, serial number at 80..95.
  virtual unsigned int GetTokenInfo(std::vector<unsigned char>& out);

  // len bytes in one go (the behaviour splits a request into 16, 8 and 4).
  unsigned int GenRandom(int len, std::vector<unsigned char>& out) override;
  // Label of at most 32 bytes, blank-filled into the token information.
  unsigned int WriteLabel(const char* label) override;
  // Label, serial and versions of the key; RSA 1024/2048 and SM2 on the card; SM4 (in
  // software), SM1 and SSF33 ECB; SM3, SHA-1, SHA-256; device authentication SM4-ECB; total
  // and free space from the card.
  unsigned int GetDeviceInfo(Struct_DEVINFO* info) override;
  // EXTERNAL AUTHENTICATE with the 16-byte cryptogram, key 0 of the MF.
  unsigned int DevAuth(const unsigned char* data, unsigned int len) override;
  // A new 16-byte device authentication key by protected WRITE KEY (after DevAuth).
  unsigned int ChangeDevAuthKey(const unsigned char* key, unsigned int len) override;
  unsigned int CreateApp(const char* name, const char* adminPin, unsigned int adminRetry,
                         const char* userPin, unsigned int userRetry,
                         unsigned int createRight) override;
  unsigned int EnumApp(char* names, unsigned int* len) override;
  unsigned int DeleteApp(const char* name) override;
  // 00 88 P1 00 Lc key data: one 16-byte block under a 16-byte key; P1 06 / 07 (SSF33),
  // 08 / 09 (SM1, key padded with zero bytes to 32). The answer's first 16 bytes to out.
  unsigned int Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
  unsigned int Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
  unsigned int Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
  unsigned int Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) override;
  // Initialises the card (after DevAuth); arg is the new label (may be empty).
  unsigned int InitDev(const char* arg) override;
  // A temporary SM2 pair made on the card (alg SGD_SM2_1, 0 taken as it).
  unsigned int ECCGenerate(unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub,
                           Struct_ECCPRIVATEKEYBLOB* prv) override;
  // A temporary RSA pair of 1024 or 2048 bits made on the card.
  unsigned int RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub,
                              Struct_RSAPRIVATEKEYBLOB* prv) override;

  // The one symmetric command with a given key and block (P1 06..09, 0C, 0D).
  unsigned int SymmetricBlock(unsigned char p1, const unsigned char* key, unsigned int keyLen,
                              const unsigned char* in, unsigned int inLen, unsigned char* out);

 protected:
  ApduContext* Context() const;
};
