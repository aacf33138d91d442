// Crypt API hashing, signing and verification through the SKF functions.
#include <cstring>
#include <vector>

#include "CAsn1CertX509.h"
#include "CryptInternal.h"

using qk::crypt::Guard;
using qk::crypt::Ptr;
using qk::crypt::TraceExit;
using qk::crypt::WithContext;

namespace {

// Room for any digest the SKF functions give.
constexpr DWORD kHashRoom = 1024;
// The point of an SM2 key in a certificate: the unused-bits octet 0, then 04 || X || Y.
constexpr int kSm2PointSize = 2 + 64;

// The SM2 public key of a certificate as an SKF blob; CERT_ERR_NOT_FOUND when the key is
// not an uncompressed 256-bit point.
int CertEccBlob(const CAsn1CertX509& cert, ECCPUBLICKEYBLOB* blob) {
  // The BIT STRING bytes begin with the unused-bits octet, so a 256-bit uncompressed point takes
  // 66 bytes.
  const CAsn1BitString& key = cert.m_tbsCertificate.m_subjectPublicKeyInfo.m_subjectPublicKey;
  const unsigned char* p = key.Data();
  // A nonzero unused-bits octet, a marker other than 04, or any other length is refused before
  // blob is touched.
  if (key.Size() != kSm2PointSize || p[0] != 0 || p[1] != 0x04) return CERT_ERR_NOT_FOUND;
  std::memset(blob, 0, sizeof *blob);
  blob->BitLen = 256;
  // The coordinates are right-aligned in the blob fields, and the memset leaves their leading
  // bytes zero. With 64-byte fields, X lands at offset 32.
  std::memcpy(blob->XCoordinate + sizeof blob->XCoordinate - 32, p + 2, 32);
  std::memcpy(blob->YCoordinate + sizeof blob->YCoordinate - 32, p + 34, 32);
  return 0;
}

// The container's signature public key into blob (an RSA or ECC blob).
template <class Blob>
int ContainerKey(const CCryptCtx& ctx, Blob* blob) {
  std::memset(blob, 0, sizeof *blob);
  // size goes in as the room in blob. Zeroing first keeps any bytes the export does not write at
  // 0.
  ULONG size = sizeof *blob;
  return static_cast<int>(
      SKF_ExportPublicKey(ctx.Container(), TRUE, reinterpret_cast<BYTE*>(blob), &size));
}

// Only the SKF return code is passed on and the type read is not examined, so callers use this as
// a check that the container answers.
int ContainerType(const CCryptCtx& ctx) {
  ULONG type = 0;
  return static_cast<int>(SKF_GetContainerType(ctx.Container(), &type));
}

}  // namespace

namespace qk {
namespace crypt {

// Maps the Crypt API hash id to an SGD id and refuses any other id before the device is used.
// pcbHash is in/out for the SKF digest.
int HashData(const CCryptCtx& ctx, DWORD dwHashAlgId, const BYTE* pbData, size_t cbData,
             BYTE* pbHash, DWORD* pcbHash) {
  ULONG alg;
  switch (dwHashAlgId) {
    case CRYPT_HASH_SM3: alg = SGD_SM3; break;
    case CRYPT_HASH_SHA1: alg = SGD_SHA1; break;
    default: return CRYPT_ERR_ALG;
  }
  // The SKF length is a 32-bit ULONG, so a larger size_t is refused rather than truncated.
  if (cbData > 0xFFFFFFFFu) return static_cast<int>(SAR_INDATALENERR);
  HANDLE hHash = nullptr;
  // No public key and no ID are given, so only the data itself is digested.
  ULONG rc = SKF_DigestInit(ctx.Device(), alg, nullptr, nullptr, 0, &hHash);
  if (rc != SAR_OK) return static_cast<int>(rc);
  // This is a one-shot digest. The handle is closed whatever rc is, and the digest's rc is what
  // the caller sees.
  rc = SKF_Digest(hHash, const_cast<BYTE*>(pbData), static_cast<ULONG>(cbData), pbHash, pcbHash);
  SKF_CloseHandle(hHash);
  return static_cast<int>(rc);
}

// The checks run in this order: the container must answer, the key spec must be the signing one,
// the hash pointer must exist when cbHash is nonzero, and cbHash may be at most 1024.
int SignHash(const CCryptCtx& ctx, const BYTE* pbHash, DWORD cbHash, DWORD dwSignAlgId,
             DWORD dwKeySpec, BYTE* pbSignature, DWORD* pcbSignature) {
  if (int r = ContainerType(ctx)) return r;
  if (dwKeySpec != CRYPT_KEYSPEC_SIGN) return CRYPT_ERR_KEYSPEC;
  if (pbHash == nullptr && cbHash > 0) return CRYPT_ERR_NULL_ARG;
  if (cbHash > kHashRoom) return static_cast<int>(SAR_INDATALENERR);
  switch (dwSignAlgId) {
    case CRYPT_SIGN_RSA_SHA1: {
      // The hash is appended to the kCryptSha1DigestInfo prefix and the whole block goes to the
      // container. A 20-byte SHA-1 hash gives sizeof kCryptSha1DigestInfo + 20 bytes. The output
      // pointers pass straight through, so size queries follow the SKF call.
      std::vector<BYTE> block(kCryptSha1DigestInfo, kCryptSha1DigestInfo + sizeof kCryptSha1DigestInfo);
      if (cbHash > 0) block.insert(block.end(), pbHash, pbHash + cbHash);
      return static_cast<int>(SKF_RSASignData(ctx.Container(), block.data(),
                                              static_cast<ULONG>(block.size()), pbSignature,
                                              pcbSignature));
    }
    case CRYPT_SIGN_SM2_SM3: {
      // This path answers size queries itself, so it needs pcbSignature before anything else.
      if (pcbSignature == nullptr) return CRYPT_ERR_NULL_ARG;
      // A size query or too small a buffer is answered before the key signs.
      if (pbSignature == nullptr || *pcbSignature < kCryptSm2SignatureSize)
        return CopyOut(nullptr, kCryptSm2SignatureSize, pbSignature, pcbSignature);
      // The hash is signed bare, without a DigestInfo prefix. The zeroed blob is copied whole, and
      // the static_assert pins its size to kCryptSm2SignatureSize.
      ECCSIGNATUREBLOB blob;
      std::memset(&blob, 0, sizeof blob);
      ULONG rc = SKF_ECCSignData(ctx.Container(), const_cast<BYTE*>(pbHash), cbHash, &blob);
      if (rc != SAR_OK) return static_cast<int>(rc);
      static_assert(sizeof blob == kCryptSm2SignatureSize, "r and s, 64 bytes each");
      return CopyOut(&blob, sizeof blob, pbSignature, pcbSignature);
    }
    default:
      return CRYPT_ERR_ALG;  // 5 included: an MD5 DigestInfo signed with SM2 is refused
  }
}

// Digests the data on the device with the algorithm HashOfSignature pairs with dwSignAlgId, then
// signs through SignHash. cbHash starts at the room in hash and comes back as the digest length,
// for example 20 for SHA-1.
int SignData(const CCryptCtx& ctx, const BYTE* pbData, size_t cbData, DWORD dwSignAlgId,
             DWORD dwKeySpec, BYTE* pbSignature, DWORD* pcbSignature) {
  DWORD hashAlg = 0;
  if (int r = HashOfSignature(dwSignAlgId, &hashAlg)) return r;
  BYTE hash[kHashRoom];
  DWORD cbHash = sizeof hash;
  if (int r = HashData(ctx, hashAlg, pbData, cbData, hash, &cbHash)) return r;
  return SignHash(ctx, hash, cbHash, dwSignAlgId, dwKeySpec, pbSignature, pcbSignature);
}

// The algorithm is checked before the container, so an unknown id fails without a device call. The
// signature pointer may be null only when cbSignature is 0.
int VerifyHash(const CCryptCtx& ctx, const BYTE* pbHash, DWORD cbHash, DWORD dwSignAlgId,
               DWORD dwKeySpec, const BYTE* pbSignature, DWORD cbSignature,
               const BYTE* pbCert, DWORD cbCert) {
  if (dwSignAlgId != CRYPT_SIGN_RSA_SHA1 && dwSignAlgId != CRYPT_SIGN_SM2_SM3) return CRYPT_ERR_ALG;
  if (int r = ContainerType(ctx)) return r;
  if (pbHash == nullptr && cbHash > 0) return CRYPT_ERR_NULL_ARG;
  if (cbHash > kHashRoom) return static_cast<int>(SAR_INDATALENERR);
  if (pbSignature == nullptr && cbSignature > 0) return CRYPT_ERR_NULL_ARG;
  const bool rsa = dwSignAlgId == CRYPT_SIGN_RSA_SHA1;
  RSAPUBLICKEYBLOB rsaKey;
  ECCPUBLICKEYBLOB eccKey;
  std::memset(&rsaKey, 0, sizeof rsaKey);
  std::memset(&eccKey, 0, sizeof eccKey);
  // CRYPT_KEYSPEC_CERT takes the key from the DER certificate in pbCert. The sign and own specs
  // take the container's signature key, and any other spec gets CRYPT_ERR_ALG.
  if (dwKeySpec == CRYPT_KEYSPEC_CERT) {
    // cert.Set takes an int length, so sizes above 0x7FFFFFFF are refused before the cast.
    if (pbCert == nullptr || cbCert == 0 || cbCert > 0x7FFFFFFFu) return CRYPT_ERR_NULL_ARG;
    CAsn1CertX509 cert;
    if (int r = cert.Set(pbCert, static_cast<int>(cbCert))) return r;
    // RSA keys come from the certificate's Export and SM2 keys from CertEccBlob, which accepts
    // only an uncompressed 256-bit point.
    if (int r = rsa ? cert.Export(&rsaKey) : CertEccBlob(cert, &eccKey)) return r;
  } else if (dwKeySpec == CRYPT_KEYSPEC_SIGN || dwKeySpec == CRYPT_KEYSPEC_OWN) {
    if (int r = rsa ? ContainerKey(ctx, &rsaKey) : ContainerKey(ctx, &eccKey)) return r;
  } else {
    return CRYPT_ERR_ALG;
  }
  if (rsa) {
    // This builds the same block as SignHash, so a signature made there over the same hash is
    // checked against matching bytes.
    std::vector<BYTE> block(kCryptSha1DigestInfo, kCryptSha1DigestInfo + sizeof kCryptSha1DigestInfo);
    if (cbHash > 0) block.insert(block.end(), pbHash, pbHash + cbHash);
    // Verification goes through the device with the public key blob, not through the container.
    return static_cast<int>(SKF_RSAVerify(ctx.Device(), &rsaKey, block.data(),
                                          static_cast<ULONG>(block.size()),
                                          const_cast<BYTE*>(pbSignature), cbSignature));
  }
  // An SM2 signature must be exactly the size of the r-and-s blob. Any other length, including 0,
  // is refused before the copy reads pbSignature.
  if (cbSignature != kCryptSm2SignatureSize) return static_cast<int>(SAR_INDATALENERR);
  ECCSIGNATUREBLOB sig;
  std::memcpy(&sig, pbSignature, sizeof sig);
  return static_cast<int>(
      SKF_ECCVerify(ctx.Device(), &eccKey, const_cast<BYTE*>(pbHash), cbHash, &sig));
}

// Mirrors SignData: it derives the hash algorithm from dwSignAlgId, digests on the device and
// hands the digest to VerifyHash.
int VerifyData(const CCryptCtx& ctx, const BYTE* pbData, size_t cbData, DWORD dwSignAlgId,
               DWORD dwKeySpec, const BYTE* pbSignature, DWORD cbSignature,
               const BYTE* pbCert, DWORD cbCert) {
  DWORD hashAlg = 0;
  if (int r = HashOfSignature(dwSignAlgId, &hashAlg)) return r;
  BYTE hash[kHashRoom];
  DWORD cbHash = sizeof hash;
  if (int r = HashData(ctx, hashAlg, pbData, cbData, hash, &cbHash)) return r;
  return VerifyHash(ctx, hash, cbHash, dwSignAlgId, dwKeySpec, pbSignature, cbSignature, pbCert,
                    cbCert);
}

}  // namespace crypt
}  // namespace qk

extern "C" {

SKF_EXPORT int Crypt_Hash(HANDLE hProv, BYTE* pbData, DWORD cbData, DWORD dwHashAlgId,
                          BYTE* pbHash, DWORD* pcbHash) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_Hash, hProv = " << Ptr(hProv) << ", pbData = " << Ptr(pbData)
                << ", cbData = " << cbData << ", dwHashAlgId = " << dwHashAlgId
                << ", pbHash = " << Ptr(pbHash) << ", pcbHash = " << Ptr(pcbHash);
    // An unknown hash id gets CRYPT_ERR_ALG without resolving hProv. HashData checks the id again.
    int nRet = CRYPT_ERR_ALG;
    if (dwHashAlgId == CRYPT_HASH_SM3 || dwHashAlgId == CRYPT_HASH_SHA1) {
      nRet = WithContext(hProv, [&](CCryptCtx& ctx) {
        return qk::crypt::HashData(ctx, dwHashAlgId, pbData, cbData, pbHash, pcbHash);
      });
    }
    TraceExit("Crypt_Hash", nRet);
    return nRet;
  });
}

SKF_EXPORT int Crypt_Sign(HANDLE hProv, BYTE* pbData, DWORD cbData, DWORD dwSignAlgId,
                          DWORD dwKeySpec, BYTE* pbSignature, DWORD* pcbSignature) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_Sign, hProv = " << Ptr(hProv) << ", pbData = " << Ptr(pbData)
                << ", cbData = " << cbData << ", dwSignAlgId = " << dwSignAlgId
                << ", dwKeySpec = " << dwKeySpec << ", pbSignature = " << Ptr(pbSignature)
                << ", pcbSignature = " << Ptr(pcbSignature);
    DWORD hashAlg = 0;
    // The signing id is checked before the provider handle is resolved, and SignData repeats the
    // lookup.
    int nRet = qk::crypt::HashOfSignature(dwSignAlgId, &hashAlg);
    if (nRet == 0)
      nRet = WithContext(hProv, [&](CCryptCtx& ctx) {
        return qk::crypt::SignData(ctx, pbData, cbData, dwSignAlgId, dwKeySpec, pbSignature,
                                   pcbSignature);
      });
    TraceExit("Crypt_Sign", nRet);
    return nRet;
  });
}

SKF_EXPORT int Crypt_SignHash(HANDLE hProv, BYTE* pbHash, DWORD cbHash, DWORD dwSignAlgId,
                              DWORD dwKeySpec, BYTE* pbSignature, DWORD* pcbSignature) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_SignHash, hProv = " << Ptr(hProv) << ", pbHash = " << Ptr(pbHash)
                << ", cbHash = " << cbHash << ", dwSignAlgId = " << dwSignAlgId
                << ", dwKeySpec = " << dwKeySpec << ", pbSignature = " << Ptr(pbSignature)
                << ", pcbSignature = " << Ptr(pcbSignature);
    // There is no early id check here; SignHash refuses an unknown id only after the container has
    // answered.
    int nRet = WithContext(hProv, [&](CCryptCtx& ctx) {
      return qk::crypt::SignHash(ctx, pbHash, cbHash, dwSignAlgId, dwKeySpec, pbSignature,
                                 pcbSignature);
    });
    TraceExit("Crypt_SignHash", nRet);
    return nRet;
  });
}

SKF_EXPORT int Crypt_VerifySign(HANDLE hProv, BYTE* pbData, DWORD cbData, DWORD dwSignAlgId,
                                DWORD dwKeySpec, BYTE* pbSignature, DWORD cbSignature,
                                BYTE* pbPubKeyInfo, DWORD cbPubKeyInfo) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_VerifySign, hProv = " << Ptr(hProv) << ", pbData = " << Ptr(pbData)
                << ", cbData = " << cbData << ", dwSignAlgId = " << dwSignAlgId
                << ", dwKeySpec = " << dwKeySpec << ", pbSignature = " << Ptr(pbSignature)
                << ", cbSignature = " << cbSignature << ", pbPubKeyInfo = " << Ptr(pbPubKeyInfo)
                << ", cbPubKeyInfo = " << cbPubKeyInfo;
    DWORD hashAlg = 0;
    int nRet = qk::crypt::HashOfSignature(dwSignAlgId, &hashAlg);
    if (nRet == 0)
      nRet = WithContext(hProv, [&](CCryptCtx& ctx) {
        return qk::crypt::VerifyData(ctx, pbData, cbData, dwSignAlgId, dwKeySpec, pbSignature,
                                     cbSignature, pbPubKeyInfo, cbPubKeyInfo);
      });
    TraceExit("Crypt_VerifySign", nRet);
    return nRet;
  });
}

}  // extern "C"
