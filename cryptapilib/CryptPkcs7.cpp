// Crypt API PKCS#7 signed and enveloped data.
//
// Large contents are never copied per layer: a signed data is sized first and written once
// into the caller's buffer, the data copied straight into place; an enveloped data's
// ciphertext is produced in place inside the caller's buffer; reading keeps references into
// the caller's input.
#include <climits>
#include <cstring>
#include <vector>

#include "CAsn1P7EnvelopedData.h"
#include "CAsn1P7SignedData.h"
#include "CryptInternal.h"

using qk::crypt::CopyOut;
using qk::crypt::CtxHold;
using qk::crypt::Guard;
using qk::crypt::HoldContext;
using qk::crypt::Ptr;
using qk::crypt::TraceExit;

namespace {

// Crypt_SignData flags.
constexpr DWORD kFlagEmbedContent = 0x01;
// Adds the container's signature certificate, as ready DER, to the certificates set.
constexpr DWORD kFlagAddCert = 0x02;
// Leaves out the digest algorithm and the signer information, so nothing is signed and any
// signature number is accepted.
constexpr DWORD kFlagNoSigner = 0x04;
// pbData is taken as a ready hash and passed to SignHash instead of being hashed first.
constexpr DWORD kFlagDataIsHash = 0x10;
// Crypt_VerifySignedData: the content is the hash.
constexpr DWORD kVerifyFlagHash = 0x10;

// Room the encoding around a content needs at most; the whole must fit 32 bits.
constexpr size_t kMaxContent = 0xFFFFFFFFu - 0x100000u;

// The SM4-CBC IV length, and the room SKF_RSAExportSessionKey writes into.
constexpr size_t kSm4Block = 16;
// cbWrapped comes back with the wrapped key's real size, and only that many bytes go into the
// encoding.
constexpr ULONG kWrappedKeyRoom = 1024;

// DER of the algorithm identifiers the signed data is checked against.
const unsigned char kSha1Null[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00};
// Each table is compared whole against a DER encoding, so an identifier with other parameters or
// lengths does not match.
const unsigned char kSha1Bare[] = {0x30, 0x07, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
const unsigned char kRsaNull[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                  0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

// True only for an exact byte match of the same length.
template <size_t N>
bool Is(const CAsn1Bytes& der, const unsigned char (&want)[N]) {
  return der.size() == N && std::memcmp(der.data(), want, N) == 0;
}

// Encodes obj into a new byte vector so Is can compare it.
CAsn1Bytes Der(const CAsn1Base& obj) {
  CAsn1Bytes out;
  obj.Get(out);
  return out;
}

// Makes a one-octet INTEGER. Every call here passes 0 or 1, so no sign octet is needed.
void SetSmallInteger(CAsn1Integer& i, unsigned char v) { i.SetData(&v, 1); }

// Null or empty input gives CRYPT_ERR_NULL_ARG. Sizes past INT_MAX are refused because Set takes
// an int length.
int ParseCert(const unsigned char* der, size_t n, CAsn1CertX509& cert) {
  if (der == nullptr || n == 0) return CRYPT_ERR_NULL_ARG;
  if (n > INT_MAX) return ASN1_ERR_TOO_LONG;
  return cert.Set(der, static_cast<int>(n));
}

// Writes an encoding of the given size into the caller's buffer by the caller-buffer rule;
// write(p) fills p (size bytes) and returns 0 or an error.
template <class Write>
int DeliverEncoding(size_t size, BYTE* pbOut, DWORD* pcbOut, Write write) {
  // For a missing or short buffer, CopyOut gets no data and only reports size: 0 for a size query,
  // CRYPT_ERR_BUFFER otherwise. write then never runs, so nothing is signed or encrypted. pcbOut
  // must be non-null, which callers check. If write fails, *pcbOut keeps its old value while pbOut
  // may already hold part of the encoding.
  if (size > 0xFFFFFFFFu) return static_cast<int>(SAR_INDATALENERR);
  if (pbOut == nullptr || *pcbOut < size) return CopyOut(nullptr, size, pbOut, pcbOut);
  int rc = write(pbOut);
  if (rc) return rc;
  *pcbOut = static_cast<DWORD>(size);
  return 0;
}

// The handle is resolved before any argument check. The certificate is exported and parsed even
// without kFlagAddCert, because the signer's issuer and serial come from it.
int SignData(HANDLE hProv, const BYTE* pbData, DWORD cbData, DWORD dwSignAlgId, DWORD dwFlags,
             BYTE* pbSignedData, DWORD* pcbSignedData) {
  CtxHold ctx;
  if (int r = HoldContext(hProv, ctx)) return r;
  if (pcbSignedData == nullptr || (pbData == nullptr && cbData > 0)) return CRYPT_ERR_NULL_ARG;
  // Keeps room so the encoding around the content still fits a 32-bit size.
  if (cbData > kMaxContent) return static_cast<int>(SAR_INDATALENERR);
  CAsn1Bytes certDer;
  if (int r = qk::crypt::ExportCert(*ctx, true, certDer)) return r;
  CAsn1CertX509 cert;
  if (int r = ParseCert(certDer.data(), certDer.size(), cert)) return r;

  const bool withSigner = (dwFlags & kFlagNoSigner) == 0;
  // Only RSA with SHA-1 makes a signer: an SM2 signature cannot be labelled rsaEncryption,
  // and MD5 is not signed at all.
  if (withSigner && dwSignAlgId != CRYPT_SIGN_RSA_SHA1) return CRYPT_ERR_ALG;

  CAsn1P7SignedData p7;
  CAsn1SignedData& sd = p7.m_content;
  SetSmallInteger(sd.m_version, 1);
  // A digest algorithm is listed only with a signer; without one the set stays empty.
  if (withSigner) sd.m_digestAlgorithms.push_back(new CAsn1AlgorithmIdentifier(kP7OidSha1));
  sd.m_contentInfo.m_contentType = CAsn1ObjectIdentifier(kP7OidData);
  if (dwFlags & kFlagEmbedContent) {
    // The data is referenced, not copied, and p7.Write places it straight into the output. pbData
    // must stay valid until the call returns.
    sd.m_contentInfo.m_content.Borrow(pbData, cbData);
    sd.m_contentInfo.m_bHasContent = true;
  }
  if (dwFlags & kFlagAddCert) {
    auto* c = new CAsn1AnyElement;
    sd.m_certificates.push_back(c);
    c->SetElement(certDer.data(), certDer.size());
  }
  CAsn1SignerInfo* si = nullptr;
  if (withSigner) {
    si = new CAsn1SignerInfo;
    sd.m_signerInfos.push_back(si);
    SetSmallInteger(si->m_version, 1);
    si->m_issuerAndSerialNumber.SetFromCert(cert);
    si->m_digestAlgorithm = CAsn1AlgorithmIdentifier(kP7OidSha1);
    si->m_digestEncryptionAlgorithm = CAsn1AlgorithmIdentifier(kP7OidRsaEncryption);
    // The signature's size, asked of the key without hashing the data: the encoding is sized
    // (and a short buffer answered) before the data is hashed and signed.
    static const BYTE kNoHash[20] = {};
    // With a null output buffer SignHash only reports the signature size under the SKF size rule,
    // so the zero hash is never signed.
    DWORD cbSig = 0;
    if (int r = qk::crypt::SignHash(*ctx, kNoHash, sizeof kNoHash, dwSignAlgId,
                                    CRYPT_KEYSPEC_SIGN, nullptr, &cbSig))
      return r;
    // Zeros of the signature's length fill the encrypted digest, so EncodedSize already counts its
    // final length.
    std::vector<BYTE> room(cbSig);
    si->m_encryptedDigest.SetData(room.data(), static_cast<int>(room.size()));
  }
  // The size is fixed before signing. The real signature must have the same length, or the
  // encoding would no longer match the reported size.
  const size_t size = p7.EncodedSize();
  return DeliverEncoding(size, pbSignedData, pcbSignedData, [&](BYTE* out) -> int {
    if (si) {
      std::vector<BYTE> sig(static_cast<size_t>(si->m_encryptedDigest.Size()));
      DWORD cbSig = static_cast<DWORD>(sig.size());
      // Signing happens inside write, so a size query or a short buffer never uses the key.
      int r = (dwFlags & kFlagDataIsHash)
                  ? qk::crypt::SignHash(*ctx, pbData, cbData, dwSignAlgId, CRYPT_KEYSPEC_SIGN,
                                        sig.data(), &cbSig)
                  : qk::crypt::SignData(*ctx, pbData, cbData, dwSignAlgId, CRYPT_KEYSPEC_SIGN,
                                        sig.data(), &cbSig);
      if (r) return r;
      // An RSA signature is as long as the modulus, as the size query said.
      if (cbSig != sig.size()) return static_cast<int>(SAR_FAIL);
      // The zeros are replaced by the real signature of the same length, so the encoding still has
      // the measured size.
      si->m_encryptedDigest.SetData(sig.data(), static_cast<int>(cbSig));
    }
    // The whole encoding, embedded content included, is written once into the caller's buffer.
    p7.Write(out);
    return 0;
  });
}

// dwFlags only matters for kVerifyFlagHash. The result is 0 when the first signer's signature
// verifies.
int VerifySignedData(HANDLE hProv, const BYTE* pbSignedData, DWORD cbSignedData, DWORD dwFlags,
                     const BYTE* pbData, DWORD cbData, const BYTE* pbCert, DWORD cbCert) {
  CtxHold ctx;
  if (int r = HoldContext(hProv, ctx)) return r;
  if (pbSignedData == nullptr) return CRYPT_ERR_NULL_ARG;
  if (cbSignedData > INT_MAX) return ASN1_ERR_TOO_LONG;
  CAsn1P7SignedData p7;
  // SetRef keeps references into pbSignedData, so the parsed parts are valid only as long as that
  // buffer.
  if (int r = p7.SetRef(pbSignedData, static_cast<int>(cbSignedData))) return r;
  const CAsn1SignedData& sd = p7.m_content;
  // Only the first signer information is checked; any others are ignored.
  if (sd.m_digestAlgorithms.empty() || sd.m_signerInfos.empty()) return CRYPT_ERR_NO_SIGNER;
  const CAsn1SignerInfo& si = *sd.m_signerInfos.front();
  if (si.m_issuerAndSerialNumber.Empty() || si.m_encryptedDigest.Empty())
    return CRYPT_ERR_NO_SIGNER;

  // The signer's certificate: the first one carried, else the one given, else the container's.
  CAsn1Bytes certDer;
  // A carried certificate wins over pbCert, and the container's own signature certificate is used
  // only when neither exists.
  if (!sd.m_certificates.empty()) {
    certDer = sd.m_certificates.front()->Element();
  } else if (pbCert != nullptr && cbCert > 0) {
    certDer.assign(pbCert, pbCert + cbCert);
  } else if (int r = qk::crypt::ExportCert(*ctx, true, certDer)) {
    return r;
  }
  CAsn1CertX509 cert;
  if (int r = ParseCert(certDer.data(), certDer.size(), cert)) return r;

  // The content: the embedded one, or the caller's. Both given must agree.
  const BYTE* content = pbData;
  size_t cbContent = cbData;
  const CAsn1ContentInfo& ci = sd.m_contentInfo;
  // Embedded content must be an OCTET STRING. When the caller also passes data, it must be
  // byte-for-byte equal, or the result is SAR_INDATAERR.
  if (ci.HasContent()) {
    if (!ci.m_bOctets) return ASN1_ERR_TAG;
    const bool given = pbData != nullptr && cbData > 0;
    if (given && (cbData != ci.m_content.Size() ||
                  std::memcmp(pbData, ci.m_content.Data(), cbData) != 0))
      return static_cast<int>(SAR_INDATAERR);
    content = ci.m_content.Data();
    cbContent = ci.m_content.Size();
  } else if (pbData == nullptr) {
    return CRYPT_ERR_NULL_ARG;
  }

  // The signer's issuer and serial must name the chosen certificate. This is checked before any
  // algorithm or signature work.
  if (!si.m_issuerAndSerialNumber.Matches(cert)) return CRYPT_ERR_SIGNER_MISMATCH;

  // SHA-1 (parameters NULL or absent) with rsaEncryption, over the content itself.
  const CAsn1Bytes digestAlg = Der(si.m_digestAlgorithm);
  // Authenticated attributes must be absent, because the signature is verified over the digest of
  // the content itself.
  if (!(Is(digestAlg, kSha1Null) || Is(digestAlg, kSha1Bare)) ||
      !Is(Der(si.m_digestEncryptionAlgorithm), kRsaNull) ||
      !si.m_authenticatedAttributes.Empty())
    return CRYPT_ERR_ALG;

  const DWORD cbSig = static_cast<DWORD>(si.m_encryptedDigest.Size());
  const DWORD cbCertDer = static_cast<DWORD>(certDer.size());
  // With kVerifyFlagHash the content is the hash, passed to VerifyHash. The 32-bit check matters
  // for embedded content, whose size cbData does not bound.
  if (dwFlags & kVerifyFlagHash) {
    if (cbContent > 0xFFFFFFFFu) return static_cast<int>(SAR_INDATALENERR);
    return qk::crypt::VerifyHash(*ctx, content, static_cast<DWORD>(cbContent), CRYPT_SIGN_RSA_SHA1,
                                 CRYPT_KEYSPEC_CERT, si.m_encryptedDigest.Data(), cbSig,
                                 certDer.data(), cbCertDer);
  }
  // Otherwise VerifyData hashes the content in place. CRYPT_KEYSPEC_CERT takes the public key from
  // certDer, so the container's key is used only when certDer was exported from it.
  return qk::crypt::VerifyData(*ctx, content, cbContent, CRYPT_SIGN_RSA_SHA1, CRYPT_KEYSPEC_CERT,
                               si.m_encryptedDigest.Data(), cbSig, certDer.data(), cbCertDer);
}

// A session key handle closed on every path.
class KeyHandle {
 public:
  KeyHandle() = default;
  // Closes the handle on every return path once an SKF call has filled it through out(). A handle
  // never filled stays null and is not closed.
  ~KeyHandle() {
    if (m_h) SKF_CloseHandle(m_h);
  }
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  HANDLE* out() { return &m_h; }
  HANDLE get() const { return m_h; }

 private:
  HANDLE m_h = nullptr;
};

// The IV is copied when given and otherwise left zero by memset; it is always 16 bytes. Padding
// type 1 is the padding that EnvelopData's ciphertext size formula assumes.
BLOCKCIPHERPARAM Sm4Param(const unsigned char* iv) {
  BLOCKCIPHERPARAM param;
  std::memset(&param, 0, sizeof param);
  if (iv) std::memcpy(param.IV, iv, kSm4Block);
  param.IVLen = kSm4Block;
  param.PaddingType = 1;
  param.FeedBitLen = 0;
  return param;
}

// Only SM4-CBC is accepted. A new session key is wrapped under the recipient's public key, and the
// data is encrypted with a zero IV directly into the caller's buffer.
int EnvelopData(HANDLE hProv, const BYTE* pbData, DWORD cbData, DWORD dwEncAlgId,
                const BYTE* pbRecipientCert, DWORD cbRecipientCert, BYTE* pbEnvelopedData,
                DWORD* pcbEnvelopedData) {
  CtxHold ctx;
  if (int r = HoldContext(hProv, ctx)) return r;
  if (dwEncAlgId != CRYPT_ALG_SM4_CBC) return CRYPT_ERR_UNSUPPORTED;
  if (pcbEnvelopedData == nullptr || (pbData == nullptr && cbData > 0)) return CRYPT_ERR_NULL_ARG;
  if (cbData > kMaxContent) return static_cast<int>(SAR_INDATALENERR);
  CAsn1CertX509 cert;
  if (int r = ParseCert(pbRecipientCert, cbRecipientCert, cert)) return r;
  RSAPUBLICKEYBLOB pub;
  std::memset(&pub, 0, sizeof pub);
  // The recipient certificate's public key is exported into an RSAPUBLICKEYBLOB, and a failure
  // code is returned unchanged.
  if (int r = cert.Export(&pub)) return r;

  std::vector<BYTE> wrapped(kWrappedKeyRoom);
  ULONG cbWrapped = kWrappedKeyRoom;
  KeyHandle key;
  // One call creates the session key, leaves its handle in key and writes the key wrapped for the
  // recipient.
  ULONG rc = SKF_RSAExportSessionKey(ctx->Container(), CRYPT_ALG_SM4_CBC, &pub, wrapped.data(),
                                     &cbWrapped, key.out());
  if (rc != SAR_OK) return static_cast<int>(rc);
  // The zero IV is also stored in the algorithm parameters, where a reader takes its IV from.
  static const unsigned char kZeroIv[kSm4Block] = {};
  if ((rc = SKF_EncryptInit(key.get(), Sm4Param(kZeroIv))) != SAR_OK) return static_cast<int>(rc);
  // PKCS#5 always adds 1 to 16 bytes. (The cipher's own size query would first copy the
  // whole data; it is asked only for what it refuses, an empty input.)
  ULONG cbCipher = static_cast<ULONG>((cbData / kSm4Block + 1) * kSm4Block);
  // cbData 20 gives (1 + 1) × 16 = 32, and cbData 32 gives 48, since a full padding block is added
  // when the size is already a multiple of 16. For empty input the cipher's own answer replaces
  // the formula.
  if (cbData == 0 &&
      (rc = SKF_Encrypt(key.get(), const_cast<BYTE*>(pbData), cbData, nullptr, &cbCipher)) != SAR_OK)
    return static_cast<int>(rc);

  CAsn1P7EnvelopedData p7;
  CAsn1EnvelopedData& ed = p7.m_content;
  SetSmallInteger(ed.m_version, 0);
  auto* ri = new CAsn1RecipientInfo;
  ed.m_recipientInfos.push_back(ri);
  SetSmallInteger(ri->m_version, 0);
  ri->m_issuerAndSerialNumber.SetFromCert(cert);
  ri->m_keyEncryptionAlgorithm = CAsn1AlgorithmIdentifier(kP7OidRsaEncryption);
  // Only the cbWrapped bytes actually used go in, not the whole 1024-byte room.
  ri->m_encryptedKey.SetData(wrapped.data(), static_cast<int>(cbWrapped));
  CAsn1EncryptedContentInfo& eci = ed.m_encryptedContentInfo;
  eci.m_contentType = CAsn1ObjectIdentifier(kP7OidData);
  eci.m_contentEncryptionAlgorithm = CAsn1AlgorithmIdentifier(kP7OidSm4Cbc);
  eci.m_contentEncryptionAlgorithm.m_parameters.SetData(kZeroIv, kSm4Block);
  // Reserve leaves cbCipher bytes of room for the ciphertext, so EncodedSize counts it before any
  // ciphertext exists.
  eci.m_encryptedContent.Reserve(cbCipher);
  eci.m_bHasContent = true;

  return DeliverEncoding(p7.EncodedSize(), pbEnvelopedData, pcbEnvelopedData,
                         [&](BYTE* out) -> int {
                           // Write must come first: it lays out the encoding around the reserved
                           // room, and WrittenAt then gives where that room lies inside out, so
                           // SKF_Encrypt writes the ciphertext there.
                           p7.Write(out);
                           ULONG n = cbCipher;
                           ULONG r = SKF_Encrypt(key.get(), const_cast<BYTE*>(pbData), cbData,
                                                 eci.m_encryptedContent.WrittenAt(), &n);
                           if (r != SAR_OK) return static_cast<int>(r);
                           // A ciphertext of any size other than the reserved one would not fit
                           // the encoding already written, so it fails.
                           return n == cbCipher ? 0 : static_cast<int>(SAR_FAIL);
                         });
}

// Only the first recipient information is used, and its session key is unwrapped with the
// container's key.
int VerifyEnvelopedData(HANDLE hProv, const BYTE* pbEnvelopedData, DWORD cbEnvelopedData,
                        BYTE* pbData, DWORD* pcbData) {
  CtxHold ctx;
  if (int r = HoldContext(hProv, ctx)) return r;
  if (pbEnvelopedData == nullptr || pcbData == nullptr) return CRYPT_ERR_NULL_ARG;
  if (cbEnvelopedData > INT_MAX) return ASN1_ERR_TOO_LONG;
  CAsn1P7EnvelopedData p7;
  // The parsed parts refer into the caller's input, and the ciphertext is decrypted from there
  // without copying.
  if (int r = p7.SetRef(pbEnvelopedData, static_cast<int>(cbEnvelopedData))) return r;
  const CAsn1EnvelopedData& ed = p7.m_content;
  if (ed.m_recipientInfos.empty()) return CRYPT_ERR_NO_SIGNER;
  const CAsn1RecipientInfo& ri = *ed.m_recipientInfos.front();
  const CAsn1EncryptedContentInfo& eci = ed.m_encryptedContentInfo;
  const CAsn1AlgorithmIdentifier& alg = eci.m_contentEncryptionAlgorithm;
  // Parameters given as an OID are refused; the IV may only be an OCTET STRING or absent.
  if (alg.m_algorithm != CAsn1ObjectIdentifier(kP7OidSm4Cbc) || alg.m_bParamIsOID)
    return static_cast<int>(SAR_NOTSUPPORTYETERR);
  // The IV is the parameters' OCTET STRING; without parameters, zeros.
  const unsigned char* iv = nullptr;
  if (!alg.m_parameters.Empty()) {
    // For example, 8 bytes of parameters give SAR_INDATALENERR.
    if (alg.m_parameters.Size() != static_cast<int>(kSm4Block))
      return static_cast<int>(SAR_INDATALENERR);
    iv = alg.m_parameters.Data();
  }

  KeyHandle key;
  ULONG rc = SKF_ImportSessionKey(ctx->Container(), CRYPT_ALG_SM4_CBC,
                                  const_cast<BYTE*>(ri.m_encryptedKey.Data()),
                                  static_cast<ULONG>(ri.m_encryptedKey.Size()), key.out());
  if (rc != SAR_OK) return static_cast<int>(rc);
  if ((rc = SKF_DecryptInit(key.get(), Sm4Param(iv))) != SAR_OK) return static_cast<int>(rc);
  BYTE* cipher = const_cast<BYTE*>(eci.m_encryptedContent.Data());
  const ULONG cbCipher = static_cast<ULONG>(eci.m_encryptedContent.Size());
  ULONG bound = 0;
  // With a null output, SKF_Decrypt reports only a bound, because the padding length is known only
  // after decrypting.
  if ((rc = SKF_Decrypt(key.get(), cipher, cbCipher, nullptr, &bound)) != SAR_OK)
    return static_cast<int>(rc);
  // Room for the whole bound: straight into the caller's buffer. Otherwise the exact size is
  // only known after decrypting, so decrypt aside and hand it over by the caller-buffer rule.
  if (pbData != nullptr && *pcbData >= bound) {
    // n starts at the buffer's size and comes back as the plaintext's real length.
    ULONG n = *pcbData;
    if ((rc = SKF_Decrypt(key.get(), cipher, cbCipher, pbData, &n)) != SAR_OK)
      return static_cast<int>(rc);
    *pcbData = n;
    return 0;
  }
  // Suppose the bound is 32 and the plaintext is 20. A 24-byte buffer still takes this path, and
  // CopyOut copies the 20 bytes and returns 0; a null pbData gets the exact 20 as the size.
  std::vector<BYTE> plain(bound);
  ULONG n = bound;
  if ((rc = SKF_Decrypt(key.get(), cipher, cbCipher, plain.data(), &n)) != SAR_OK)
    return static_cast<int>(rc);
  return CopyOut(plain.data(), n, pbData, pcbData);
}

}  // namespace

extern "C" {

// Each exported function traces its arguments, runs the inner function and traces nRet. All of
// this runs inside Guard, so an exception becomes a result code instead of crossing the C
// boundary.
SKF_EXPORT int Crypt_SignData(HANDLE hProv, BYTE* pbData, DWORD cbData, DWORD dwSignAlgId,
                              const char* signTime, DWORD dwFlags, BYTE* pbSignedData,
                              DWORD* pcbSignedData) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_SignData, hProv = " << Ptr(hProv) << ", pbData = " << Ptr(pbData)
                << ", cbData = " << cbData << ", dwSignAlgId = " << dwSignAlgId
                << ", signTime = " << qk::crypt::Str(signTime) << ", dwFlags = " << dwFlags
                << ", pbSignedData = " << Ptr(pbSignedData)
                << ", pcbSignedData = " << Ptr(pcbSignedData);
    const int nRet =
        SignData(hProv, pbData, cbData, dwSignAlgId, dwFlags, pbSignedData, pcbSignedData);
    TraceExit("Crypt_SignData", nRet);
    return nRet;
  });
}

// The buffers arrive as non-const pointers but are passed on as const, so they are only read.
SKF_EXPORT int Crypt_VerifySignedData(HANDLE hProv, BYTE* pbSignedData, DWORD cbSignedData,
                                      DWORD dwFlags, BYTE* pbData, DWORD cbData, BYTE* pbCert,
                                      DWORD cbCert) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_VerifySignedData, hProv = " << Ptr(hProv)
                << ", pbSignedData = " << Ptr(pbSignedData) << ", cbSignedData = " << cbSignedData
                << ", dwFlags = " << dwFlags << ", pbData = " << Ptr(pbData)
                << ", cbData = " << cbData << ", pbCert = " << Ptr(pbCert)
                << ", cbCert = " << cbCert;
    const int nRet = VerifySignedData(hProv, pbSignedData, cbSignedData, dwFlags, pbData, cbData,
                                      pbCert, cbCert);
    TraceExit("Crypt_VerifySignedData", nRet);
    return nRet;
  });
}

// The result follows the caller-buffer rule, so a null pbEnvelopedData asks only for the size.
SKF_EXPORT int Crypt_EnvelopData(HANDLE hProv, BYTE* pbData, DWORD cbData, DWORD dwEncAlgId,
                                 BYTE* pbRecipientCert, DWORD cbRecipientCert, DWORD dwSignAlgId,
                                 DWORD dwFlags, BYTE* pbEnvelopedData, DWORD* pcbEnvelopedData) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_EnvelopData, hProv = " << Ptr(hProv) << ", pbData = " << Ptr(pbData)
                << ", cbData = " << cbData << ", dwEncAlgId = " << dwEncAlgId
                << ", pbRecipientCert = " << Ptr(pbRecipientCert)
                << ", cbRecipientCert = " << cbRecipientCert << ", dwSignAlgId = " << dwSignAlgId
                << ", dwFlags = " << dwFlags << ", pbEnvelopedData = " << Ptr(pbEnvelopedData)
                << ", pcbEnvelopedData = " << Ptr(pcbEnvelopedData);
    const int nRet = EnvelopData(hProv, pbData, cbData, dwEncAlgId, pbRecipientCert,
                                 cbRecipientCert, pbEnvelopedData, pcbEnvelopedData);
    TraceExit("Crypt_EnvelopData", nRet);
    return nRet;
  });
}

// pbData receives the plaintext, and a null pbData asks for its exact size.
SKF_EXPORT int Crypt_VerifyEnvelopedData(HANDLE hProv, BYTE* pbEnvelopedData,
                                         DWORD cbEnvelopedData, BYTE* pbEncedData,
                                         DWORD cbEncedData, BYTE* pbCert, DWORD cbCert,
                                         BYTE* pbData, DWORD* pcbData) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_VerifyEnvelopedData, hProv = " << Ptr(hProv)
                << ", pbEnvelopedData = " << Ptr(pbEnvelopedData)
                << ", cbEnvelopedData = " << cbEnvelopedData
                << ", pbEncedData = " << Ptr(pbEncedData) << ", cbEncedData = " << cbEncedData
                << ", pbCert = " << Ptr(pbCert) << ", cbCert = " << cbCert
                << ", pbData = " << Ptr(pbData) << ", pcbData = " << Ptr(pcbData);
    const int nRet =
        VerifyEnvelopedData(hProv, pbEnvelopedData, cbEnvelopedData, pbData, pcbData);
    TraceExit("Crypt_VerifyEnvelopedData", nRet);
    return nRet;
  });
}

}  // extern "C"
