// The manager through which the SKF functions reach device objects by handle. Every
// operation resolves the handle (SAR_INVALIDHANDLEERR when unknown, SAR_INVALIDPARAMERR when
// it is not a device), checks its arguments (SAR_INVALIDPARAMERR for a null pointer), holds
// the object so that a concurrent close cannot end it, takes the device lock without limit,
// runs the device operation and lets the lock go again, also when the operation throws.
#pragma once

#include "CBaseObject.h"
#include "skf.h"

class CUKeyBase;

// A device object found by handle and held: a concurrent close cannot end it while the hold
// lives. Empty when the handle is unknown or not a device's.
class CDeviceHold {
 public:
  explicit CDeviceHold(const void* hDev);
  explicit operator bool() const { return m_pUKey != nullptr; }
  CUKeyBase* operator->() const { return m_pUKey; }
  CUKeyBase* get() const { return m_pUKey; }

 private:
  CObjectHold m_hold;
  CUKeyBase* m_pUKey = nullptr;
};

class CMgrDevice {
 public:
  // Opens the device object of that name, or adds a reference to the open one, and stores
  // its handle. Lookup, creation and connection of one name are serialised in the process,
  // so concurrent callers share one object. SAR_INVALIDPARAMERR for null arguments or a
  // name of no family; else 0 or the connect error.
  static unsigned int ConnectDev(const char* name, void** phDev);

  static unsigned int InitDev(void* hDev, const char* arg);
  // A null name: SAR_INVALIDPARAMERR; a null PIN: 0xA1; a PIN outside 6..16 bytes: 0xA2.
  static unsigned int CreateApp(void* hDev, char* name, char* adminPin, unsigned int adminRetry,
                                char* userPin, unsigned int userRetry, unsigned int createRight);
  // Opens the application of that name (case ignored) or adds a reference to the open one,
  // and stores its handle. SAR_INVALIDPARAMERR for a null name or phApp, or when the family
  // has no application objects; else 0 or the error of opening it on the key. The device's
  // application factory does the work (FactoryUKeyBase::OpenApp).
  static unsigned int OpenApp(void* hDev, const char* name, void** phApp, char created);
  static unsigned int EnumApp(void* hDev, char* names, unsigned int* len);
  static unsigned int DeleteApp(void* hDev, const char* name);
  // A label of more than 32 characters: SAR_INDATALENERR, without device traffic.
  static unsigned int WriteLabel(void* hDev, const char* label);
  static unsigned int GetDeviceInfo(void* hDev, Struct_DEVINFO* info);
  // One raw command without status processing (PerformTransmit).
  static unsigned int Transmit(void* hDev, unsigned char* cmd, unsigned int cmdLen,
                               unsigned char* resp, unsigned int* respLen);
  // len 0 or a null buffer: SAR_INVALIDPARAMERR. A key that gives fewer bytes than asked:
  // SAR_FAIL.
  static unsigned int GenRandom(void* hDev, unsigned char* out, unsigned int len);
  static unsigned int DevAuth(void* hDev, unsigned char* data, unsigned int len);
  static unsigned int ChangeDevAuthKey(void* hDev, unsigned char* key, unsigned int len);

  static unsigned int ExtECCEncrypt(void* hDev, const Struct_ECCPUBLICKEYBLOB* pub,
                                    const unsigned char* in, int len, Struct_ECCCIPHERBLOB* out);
  static unsigned int ExtECCDecrypt(void* hDev, const Struct_ECCPRIVATEKEYBLOB* prv,
                                    Struct_ECCCIPHERBLOB* in, unsigned char* out);
  static unsigned int ExtECCSign(void* hDev, const Struct_ECCPRIVATEKEYBLOB* prv,
                                 const unsigned char* in, int len, Struct_ECCSIGNATUREBLOB* sig);
  static unsigned int ExtECCVerify(void* hDev, const Struct_ECCPUBLICKEYBLOB* pub,
                                   const unsigned char* in, int len, Struct_ECCSIGNATUREBLOB* sig);
  // RSA with a key given as a blob, computed here. The raw operations take at most one
  // modulus-sized block (shorter input is a smaller number) and give the k-byte result;
  // Sign and Verify are PKCS#1 v1.5 (block type 1) over the data as given. Outputs follow the
  // size rule (out null: size only; too small: SAR_BUFFER_TOO_SMALL). A malformed key blob:
  // SAR_KEYINFOTYPEERR; input the key cannot take: SAR_INDATALENERR or SAR_INDATAERR; a
  // signature that does not verify: SAR_FAIL, as the keys answer it.
  static unsigned int ExtRSAPubKeyOperation(void* hDev, const Struct_RSAPUBLICKEYBLOB* pub,
                                            const unsigned char* in, unsigned int len, unsigned char* out,
                                            unsigned int* outLen);
  static unsigned int ExtRSAPriKeyOperation(void* hDev, const Struct_RSAPRIVATEKEYBLOB* prv,
                                            const unsigned char* in, unsigned int len, unsigned char* out,
                                            unsigned int* outLen);
  static unsigned int ExtRSASign(void* hDev, const Struct_RSAPRIVATEKEYBLOB* prv, const unsigned char* data,
                                 unsigned int len, unsigned char* sig, unsigned int* sigLen);
  static unsigned int ExtRSAVerify(void* hDev, const Struct_RSAPUBLICKEYBLOB* pub, const unsigned char* data,
                                   unsigned int len, const unsigned char* sig, unsigned int sigLen);
  static unsigned int ECCGenerate(void* hDev, unsigned int alg, Struct_ECCPUBLICKEYBLOB* pub,
                                  Struct_ECCPRIVATEKEYBLOB* prv);
  static unsigned int RSAGenerate(void* hDev, unsigned int bits, Struct_RSAPUBLICKEYBLOB* pub,
                                  Struct_RSAPRIVATEKEYBLOB* prv);

  // One 16-byte block, 16-byte key. SM1 and SSF33 are computed by the key, SM4 here.
  static unsigned int SM1_ECB_Encrypt(void* hDev, unsigned char* key, unsigned char* in, unsigned char* out);
  static unsigned int SM1_ECB_Decrypt(void* hDev, unsigned char* key, unsigned char* in, unsigned char* out);
  static unsigned int SM4_ECB_Encrypt(void* hDev, unsigned char* key, unsigned char* in, unsigned char* out);
  static unsigned int SM4_ECB_Decrypt(void* hDev, unsigned char* key, unsigned char* in, unsigned char* out);
  static unsigned int SSF33_ECB_Encrypt(void* hDev, unsigned char* key, unsigned char* in, unsigned char* out);
  static unsigned int SSF33_ECB_Decrypt(void* hDev, unsigned char* key, unsigned char* in, unsigned char* out);
  // 0x100 SM1, 0x200 SSF33, 0x400 SM4; another identifier: SAR_KEYINFOTYPEERR.
  static unsigned int SymmECB(void* hDev, unsigned int alg, bool encrypt, unsigned char* key,
                              unsigned char* in, unsigned char* out);
};
