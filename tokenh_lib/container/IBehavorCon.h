// The container behaviour of a family: certificates and key pairs on the key, and the export
// of a public key. Operations a family does not support answer SAR_NOTSUPPORTYETERR.
#pragma once

#include "skf.h"

class CAttributeList;

class IBehavorCon {
 public:
  virtual ~IBehavorCon() = default;
  // index: 0 exchange, 1 signature, anything else the CA slot. The template must hold the
  // value attribute (the certificate bytes), else 208. The new certificate object's handle
  // goes to *hCert when hCert is not null.
  virtual unsigned int ImportCert(unsigned int index, const CAttributeList& tmpl, void** hCert) = 0;
  // The key size comes from the modulus-bits attribute of prv, else of pub (neither: 208).
  virtual unsigned int GenKeyPairRSA(unsigned int index, const CAttributeList& prv,
                                     const CAttributeList& pub, void** hPrv, void** hPub) = 0;
  virtual unsigned int GenKeyPairECC(unsigned int index, const CAttributeList& prv,
                                     const CAttributeList& pub, void** hPrv, void** hPub) = 0;
  // The public key of the pair (signFlag non-zero: signature) as an RSA or ECC public key
  // blob, under the usual size rule (out null: size only; too small: SAR_BUFFER_TOO_SMALL).
  virtual unsigned int ExportPublicKey(unsigned int signFlag, unsigned char* out,
                                       unsigned int* len) = 0;
};
