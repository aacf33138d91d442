// The host side of a container's public-key work, the same for every family whose card does
// not do it: the key size a template asks for, the blob of the pair's public key object, the
// raw RSA public operation and SM2 encryption to a public key blob.
#pragma once

#include "skf.h"
#include "qk_crypto.h"

class CAttributeList;
class CBaseObjAppBase;

namespace con_public {

// The key size: the modulus-bits attribute of the private template, else of the public one;
// false when neither has it.
bool KeyBits(const CAttributeList& prv, const CAttributeList& pub, unsigned int* bits);

// The blob of a public key object; SAR_KEYNOTFOUNTERR when the object is no key of that kind.
unsigned int RsaBlob(const CBaseObjAppBase* key, Struct_RSAPUBLICKEYBLOB* blob);
unsigned int EccBlob(const CBaseObjAppBase* key, Struct_ECCPUBLICKEYBLOB* blob);

// The public key object as its blob under the size rule; SAR_KEYNOTFOUNTERR when it is no
// public key object.
unsigned int ExportBlob(const CBaseObjAppBase* key, unsigned char* out, unsigned int* len);

// The raw RSA public operation over one modulus-sized block, under the size rule.
unsigned int RsaEncrypt(const Struct_RSAPUBLICKEYBLOB& blob, const unsigned char* in, unsigned int len,
                        unsigned char* out, unsigned int* outLen);

// The start of a session key export wrapped for an RSA public key: true when the caller is
// answered already (a key size that is no RSA size: SAR_KEYINFOTYPEERR; a size query or a
// buffer too small, under the size rule of a modulus-sized output), with the result in
// *result.
bool RsaWrapAnswered(const Struct_RSAPUBLICKEYBLOB& pub, const unsigned char* out, unsigned int* outLen,
                     unsigned int* result);

// SM2 encryption of len (at least 1) bytes to the key; cipher has room for len cipher bytes.
unsigned int EccEncrypt(const Struct_ECCPUBLICKEYBLOB& blob, const unsigned char* data, unsigned int len,
                        Struct_ECCCIPHERBLOB* cipher);

// An SM2 ciphertext of n cipher bytes into a cipher blob (coordinates right-aligned); false
// when its parts have other sizes.
bool ToCipherBlob(const alg::Sm2Cipher& c, size_t n, Struct_ECCCIPHERBLOB* cipher);

}  // namespace con_public
