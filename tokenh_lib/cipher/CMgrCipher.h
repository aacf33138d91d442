// The manager through which the SKF cipher functions reach session keys by handle. Each data
// operation resolves the key (unknown handle: SAR_INVALIDHANDLEERR; not a session key:
// SAR_INVALIDPARAMERR), holds it and its device for the call, takes the device lock without
// limit and runs the session key's operation.
#pragma once

#include "skf.h"

class CMgrCipher {
 public:
  // A session key from 16 key bytes on the device: not a device SAR_INVALIDHANDLEERR, a null
  // key or handle pointer SAR_INVALIDPARAMERR; a family that cannot make it gives its reason
  // or SAR_MEMORYERR. The new key has one reference (SKF_CloseHandle ends it).
  static unsigned int SetSymmKey(void* hDev, const unsigned char* key, unsigned int algId, void** phKey);

  static unsigned int EncryptInit(void* hKey, const Struct_BLOCKCIPHERPARAM& param);
  static unsigned int Encrypt(void* hKey, const unsigned char* in, unsigned int n, unsigned char* out,
                              unsigned int* len);
  static unsigned int EncryptUpdate(void* hKey, const unsigned char* in, unsigned int n, unsigned char* out,
                                    unsigned int* len);
  static unsigned int EncryptFinal(void* hKey, unsigned char* out, unsigned int* len);
  static unsigned int DecryptInit(void* hKey, const Struct_BLOCKCIPHERPARAM& param);
  static unsigned int Decrypt(void* hKey, const unsigned char* in, unsigned int n, unsigned char* out,
                              unsigned int* len);
  static unsigned int DecryptUpdate(void* hKey, const unsigned char* in, unsigned int n, unsigned char* out,
                                    unsigned int* len);
  static unsigned int DecryptFinal(void* hKey, unsigned char* out, unsigned int* len);

  // A MAC object over the session key hKey, initialised with *param; a null param or phMac
  // SAR_INVALIDPARAMERR. The new MAC has one reference (SKF_CloseHandle ends it) and keeps
  // its key alive. A refused Init makes no MAC.
  static unsigned int MacInit(void* hKey, const Struct_BLOCKCIPHERPARAM* param, void** phMac);
  // The MAC handle resolves as a key handle does (not a MAC: SAR_INVALIDPARAMERR).
  static unsigned int Mac(void* hMac, const unsigned char* in, unsigned int n, unsigned char* out,
                          unsigned int* len);
  static unsigned int MacUpdate(void* hMac, const unsigned char* in, unsigned int n);
  static unsigned int MacFinal(void* hMac, unsigned char* out, unsigned int* len);
};
