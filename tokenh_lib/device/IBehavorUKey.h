// The device behaviour: the family-specific device-level operations, in slot order.
// Each returns a 32-bit result code.
#pragma once
#include <vector>

#include "skf.h"

// Every operation is pure virtual, so each family's behaviour must implement the whole set, even
// where it has nothing to do.
class IBehavorUKey {
 public:
  // Virtual so that deleting a behaviour through this interface runs the family's own destructor.
  virtual ~IBehavorUKey() = default;
  // Results of varying length come back in a vector the implementation fills, while fixed-size
  // results go into caller structures.
  virtual unsigned int GenRandom(int len, std::vector<unsigned char>& out) = 0;
  virtual unsigned int WriteLabel(const char* label) = 0;
  virtual unsigned int GetDeviceInfo(Struct_DEVINFO* info) = 0;
  virtual unsigned int DevAuth(const unsigned char* data, unsigned int len) = 0;
  virtual unsigned int ChangeDevAuthKey(const unsigned char* key, unsigned int len) = 0;
  virtual unsigned int CreateApp(const char* name, const char* adminPin, unsigned int adminRetry,
                                 const char* userPin, unsigned int userRetry,
                                 unsigned int createRight) = 0;
  // len is a non-const pointer, so the implementation can write a length back along with the
  // names.
  virtual unsigned int EnumApp(char* names, unsigned int* len) = 0;
  virtual unsigned int DeleteApp(const char* name) = 0;
  // No lengths are passed for the key, input or output, so each implementation fixes those sizes
  // and the caller must supply buffers that large.
  virtual unsigned int Enc_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) = 0;
  virtual unsigned int Dec_SSF33(const unsigned char* key, const unsigned char* in, unsigned char* out) = 0;
  virtual unsigned int Enc_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) = 0;
  virtual unsigned int Dec_SM1(const unsigned char* key, const unsigned char* in, unsigned char* out) = 0;
  virtual unsigned int ProProcessing1(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* id,
                                      unsigned int idLen, std::vector<unsigned char>& out) = 0;
  virtual unsigned int InitDev(const char* arg) = 0;
  virtual unsigned int SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in,
                                   int len, Struct_ECCCIPHERBLOB* out) = 0;
  // The cipher blob is taken by non-const pointer, and the output is a bare pointer with no size,
  // so the caller must size out for the plaintext.
  virtual unsigned int SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* prv, Struct_ECCCIPHERBLOB* in,
                                   unsigned char* out) = 0;
  virtual unsigned int SM2_Sign(const Struct_ECCPRIVATEKEYBLOB* prv, const unsigned char* in,
                                int len, Struct_ECCSIGNATUREBLOB* sig) = 0;
  virtual unsigned int SM2_Verify(const Struct_ECCPUBLICKEYBLOB* pub, const unsigned char* in,
                                  int len, Struct_ECCSIGNATUREBLOB* sig) = 0;
  virtual unsigned int ECCGenerate(unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub,
                                   Struct_ECCPRIVATEKEYBLOB* prv) = 0;
  virtual unsigned int RSA_GenKeyPair(unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub,
                                      Struct_RSAPRIVATEKEYBLOB* prv) = 0;
};
