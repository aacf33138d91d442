// The manager through which the SKF digest functions reach hash objects by handle (unknown:
// SAR_INVALIDHANDLEERR; not a hash object: SAR_INVALIDPARAMERR).
#pragma once

#include "skf.h"

class CMgrDigest {
 public:
  // A hash object on the device (not a device: SAR_INVALIDHANDLEERR; null phHash:
  // SAR_INVALIDPARAMERR), with one reference (SKF_CloseHandle ends it).
  static unsigned int DigestInit(void* hDev, unsigned int algId, const Struct_ECCPUBLICKEYBLOB* pub,
                                 const unsigned char* id, unsigned int idLen, void** phHash);
  static unsigned int Do(void* hHash, const unsigned char* data, unsigned int len, unsigned char* out,
                         unsigned int* outLen);
  static unsigned int DoUpdate(void* hHash, const unsigned char* data, unsigned int len);
  static unsigned int DoFinal(void* hHash, unsigned char* out, unsigned int* outLen);
};
