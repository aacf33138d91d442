/*
 * Runs a container's public-key work on the host. It reads the key size from templates, exports
 * public key objects as SKF blobs chosen by their dynamic type, performs the raw RSA public
 * operation, and does SM2 encryption into a cipher blob. The RSA paths answer size queries and
 * too-small buffers through qk::SkfSizeOnly before any key is built.
 */
#include "ConPublicKeyOps.h"

#include <cstring>

#include "CAttributeList.h"
#include "CObjectKeys.h"
#include "KeyBlob.h"
#include "Pkcs11Types.h"
#include "SkfGuard.h"

namespace con_public {

namespace {

// Marks a modulus-bits attribute as absent; a stored 0xFFFFFFFF therefore also reads as absent.
constexpr CK_ULONG kAbsent = 0xFFFFFFFF;
constexpr size_t kField = ECC_MAX_XCOORDINATE_BITS_LEN / 8;
// SM2 coordinates are kCoord bytes, right-aligned in kField-wide blob fields.
constexpr size_t kCoord = alg::kSm2Size;

}  // namespace

bool KeyBits(const CAttributeList& prv, const CAttributeList& pub, unsigned int* bits) {
  // The private template wins: if it lacks the attribute and the public one says 2048, the answer
  // is 2048.
  CK_ULONG v = prv.FindAttribute(CKA_MODULUS_BITS) ? prv.GetUlongAttr(CKA_MODULUS_BITS) : kAbsent;
  if (v == kAbsent && pub.FindAttribute(CKA_MODULUS_BITS)) v = pub.GetUlongAttr(CKA_MODULUS_BITS);
  if (v == kAbsent) return false;
  *bits = static_cast<unsigned int>(v);
  return true;
}

unsigned int RsaBlob(const CBaseObjAppBase* key, Struct_RSAPUBLICKEYBLOB* blob) {
  auto* pub = dynamic_cast<const CObjectKeyPubRSABase*>(key);
  // The dynamic_cast both checks the key's kind and selects which Export runs.
  return pub != nullptr ? pub->Export(blob) : SAR_KEYNOTFOUNTERR;
}

unsigned int EccBlob(const CBaseObjAppBase* key, Struct_ECCPUBLICKEYBLOB* blob) {
  auto* pub = dynamic_cast<const CObjectKeyPubECCBase*>(key);
  return pub != nullptr ? pub->Export(blob) : SAR_KEYNOTFOUNTERR;
}

unsigned int ExportBlob(const CBaseObjAppBase* key, unsigned char* out, unsigned int* len) {
  // The object's dynamic type alone decides which blob kind is exported.
  if (dynamic_cast<const CObjectKeyPubECCBase*>(key) != nullptr) {
    Struct_ECCPUBLICKEYBLOB blob;
    const unsigned int r = EccBlob(key, &blob);
    return r != 0 ? r : qk::SkfCopyOut(&blob, sizeof blob, out, len);
  }
  if (dynamic_cast<const CObjectKeyPubRSABase*>(key) != nullptr) {
    Struct_RSAPUBLICKEYBLOB blob;
    const unsigned int r = RsaBlob(key, &blob);
    return r != 0 ? r : qk::SkfCopyOut(&blob, sizeof blob, out, len);
  }
  return SAR_KEYNOTFOUNTERR;
}

unsigned int RsaEncrypt(const Struct_RSAPUBLICKEYBLOB& blob, const unsigned char* in, unsigned int len,
                        unsigned char* out, unsigned int* outLen) {
  const unsigned int k = blob.BitLen / 8;
  // The input must be exactly one modulus long: a 2048-bit key needs 256 bytes.
  if (len != k) return SAR_INDATALENERR;
  unsigned int r = 0;
  // A size query or a buffer that is too small is answered before any key conversion.
  if (qk::SkfSizeOnly(k, out, outLen, &r)) return r;
  alg::RsaPublicKey key;
  if (!RsaPublicFromBlob(blob, &key)) return SAR_KEYINFOTYPEERR;
  alg::Bytes result;
  // A block not below the modulus has no image.
  if (!alg::RsaPublicRaw(key, in, len, result)) return SAR_INDATAERR;
  return qk::SkfCopyOut(result.data(), result.size(), out, outLen);
}

bool RsaWrapAnswered(const Struct_RSAPUBLICKEYBLOB& pub, const unsigned char* out, unsigned int* outLen,
                     unsigned int* result) {
  const unsigned int k = pub.BitLen / 8;
  // A zero size, or one above MAX_RSA_MODULUS_LEN, is rejected; 2048 bits gives k = 256, which
  // then goes to the size rule.
  if (k == 0 || k > MAX_RSA_MODULUS_LEN) {
    *result = SAR_KEYINFOTYPEERR;
    return true;
  }
  return qk::SkfSizeOnly(k, out, outLen, result);
}

bool ToCipherBlob(const alg::Sm2Cipher& c, size_t n, Struct_ECCCIPHERBLOB* cipher) {
  // Each part must have its expected size, including exactly n cipher bytes, before anything is
  // written.
  if (c.x.size() != kCoord || c.y.size() != kCoord || c.hash.size() != sizeof cipher->HASH ||
      c.cipher.size() != n)
    return false;
  std::memset(cipher->XCoordinate, 0, sizeof cipher->XCoordinate);
  std::memset(cipher->YCoordinate, 0, sizeof cipher->YCoordinate);
  // kField-kCoord zero bytes come before each coordinate.
  std::memcpy(cipher->XCoordinate + kField - kCoord, c.x.data(), kCoord);
  std::memcpy(cipher->YCoordinate + kField - kCoord, c.y.data(), kCoord);
  std::memcpy(cipher->HASH, c.hash.data(), sizeof cipher->HASH);
  cipher->CipherLen = static_cast<ULONG>(n);
  std::memcpy(cipher->Cipher, c.cipher.data(), n);
  return true;
}

unsigned int EccEncrypt(const Struct_ECCPUBLICKEYBLOB& blob, const unsigned char* data, unsigned int len,
                        Struct_ECCCIPHERBLOB* cipher) {
  alg::Bytes xy;
  if (!EccXyFromBlob(blob, &xy)) return SAR_KEYINFOTYPEERR;
  alg::Sm2Cipher c;
  // A failure to encrypt and parts of unexpected size both report SAR_FAIL.
  if (!alg::Sm2Encrypt(xy.data(), xy.size(), data, len, c) || !ToCipherBlob(c, len, cipher)) return SAR_FAIL;
  return SAR_OK;
}

}  // namespace con_public
