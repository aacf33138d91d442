// The family-2 device-level face used by BehavorUKeyMass2: each operation creates a
// CApduMgrMass2 bound to the device and calls one of its commands.
#pragma once
#include <vector>

#include "CApduBase.h"
#include "skf.h"

// Declares a device object derived from CApduBase that keeps a pointer to a CUKeyMass2 and exposes
// device setup, labels, device information, random numbers, device authentication, application
// management, and SM2, RSA, SSF33 and SM1 operations. Every operation returns an unsigned int
// status code. Results come back through out-parameters: blob pointers, a caller buffer with a
// length pointer, or a std::vector reference. The SM2 methods take key, cipher and signature blobs
// directly rather than key handles.
class CUKeyMass2;

class CApduMass2 : public CApduBase {
 public:
  explicit CApduMass2(CUKeyMass2* ukey);

  unsigned int InitDev(const char* arg);
  unsigned int CreateApp(const char* name, const char* adminPin, unsigned int adminRetry,
                         const char* userPin, unsigned int userRetry, unsigned int createRight);
  unsigned int GenRandom(int len, std::vector<unsigned char>& out);
  unsigned int WriteLabel(const char* label);
  unsigned int GetDeviceInfo(Struct_DEVINFO* info);
  unsigned int DevAuth(const unsigned char* data, unsigned int len);
  unsigned int ChangeDevAuthKey(const unsigned char* key, unsigned int len);
  unsigned int EnumApp(char* names, unsigned int* len);
  unsigned int DeleteApp(const char* name);
  // The data lengths of the SM2 methods and of GenRandom are int, while the other counts in this
  // class are unsigned int.
  unsigned int SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in, int len,
                           Struct_ECCCIPHERBLOB* out);
  unsigned int SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* prv, Struct_ECCCIPHERBLOB* in,
                           unsigned char* out);
  unsigned int SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* prv, const unsigned char* in, int len,
                        Struct_ECCSIGNATUREBLOB* sig);
  unsigned int SM2_Verify(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in, int len,
                          Struct_ECCSIGNATUREBLOB* sig);
  unsigned int RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub,
                              Struct_RSAPRIVATEKEYBLOB* prv);
  // Not provided by this family: each throws the text "no implement".
  unsigned int ECCGenerate(unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub, Struct_ECCPRIVATEKEYBLOB* prv);
  unsigned int ECC_KeyExchange();
  unsigned int ProProcessing1(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* id,
                              unsigned int idLen, std::vector<unsigned char>& out);
  unsigned int Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out);
  unsigned int Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out);
  unsigned int Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out);
  unsigned int Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out);

 private:
  CUKeyMass2* m_pUKeyMass2;
};
