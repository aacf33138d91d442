// The device-level face every family's command set shows its device behaviour
// (BehavorUKeyForward): each operation answers SAR_NOTSUPPORTYETERR until the family's command
// set provides it.
#pragma once

#include <vector>

#include "CApduBase.h"
#include "skf.h"

// Command-set base whose virtual operations each default to SAR_NOTSUPPORTYETERR; an override
// builds its APDUs and sends them with the inherited Transmit_Apdu, which yields SAR_FAIL when the
// device object or its sender is missing.
class CApduDeviceFace : public CApduBase {
 public:
  // The device object is kept, not owned: the defaulted destructor never deletes it, so it has to
  // outlive this object.
  explicit CApduDeviceFace(CUKeyBase* ukey) : CApduBase(ukey) {}

  // len is signed and the default ignores it, so zero and negative lengths reach an override
  // unchecked.
  virtual unsigned int GenRandom(int len, std::vector<unsigned char>& out);
  virtual unsigned int WriteLabel(const char* label);
  virtual unsigned int GetDeviceInfo(Struct_DEVINFO* info);
  virtual unsigned int DevAuth(const unsigned char* data, unsigned int len);
  virtual unsigned int ChangeDevAuthKey(const unsigned char* key, unsigned int len);
  virtual unsigned int CreateApp(const char* name, const char* adminPin, unsigned int adminRetry,
                                 const char* userPin, unsigned int userRetry,
                                 unsigned int createRight);
  virtual unsigned int EnumApp(char* names, unsigned int* len);
  virtual unsigned int DeleteApp(const char* name);
  virtual unsigned int Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out);
  virtual unsigned int Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out);
  virtual unsigned int Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out);
  virtual unsigned int Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out);
  virtual unsigned int ProProcessing1(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* id,
                                      unsigned int idLen, std::vector<unsigned char>& out);
  virtual unsigned int InitDev(const char* arg);
  // The SM2 and ECC entries take key blobs by pointer and report through an output blob; with the
  // default nothing is written into out or sig.
  virtual unsigned int SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in,
                                   int len, Struct_ECCCIPHERBLOB* out);
  virtual unsigned int SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* prv, Struct_ECCCIPHERBLOB* in,
                                   unsigned char* out);
  virtual unsigned int SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* prv, const unsigned char* in,
                                int len, Struct_ECCSIGNATUREBLOB* sig);
  virtual unsigned int SM2_Verify(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in,
                                  int len, Struct_ECCSIGNATUREBLOB* sig);
  virtual unsigned int ECCGenerate(unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub,
                                   Struct_ECCPRIVATEKEYBLOB* prv);
  // Overrides replace single entries; an entry a family does not override keeps answering
  // SAR_NOTSUPPORTYETERR, so calling it reveals whether the family supports it.
  virtual unsigned int RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub,
                                      Struct_RSAPRIVATEKEYBLOB* prv);
};
