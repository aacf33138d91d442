// Client/server hello authentication: two parties that each hold a key with certificates
// authenticate each other in three messages (ClientHello, ServerHello, ClientAuth). Version 3
// exchanges binary records, version 1 PKCS#7 signed data.
//
// Every message is checked against the state the context kept from the step before it: the
// client requires its own last random echoed (and signed) in the ServerHello, the version-1
// server requires its own last session ID and random as the signed content of the ClientAuth.
// A context runs one exchange at a time; a delivered ClientAuth (client) or a checked
// version-1 ClientAuth (server) ends it.
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "CAsn1CertX509.h"
#include "CAsn1ClientHello.h"
#include "CAsn1P7SignedData.h"
#include "CAsn1TBSignedServerHello.h"
#include "CryptHello.h"
#include "CryptInternal.h"
#include "qk_crypto.h"

using qk::crypt::CopyOut;
using qk::crypt::CtxHold;
using qk::crypt::Guard;
using qk::crypt::HoldContext;
using qk::crypt::Ptr;
using qk::crypt::TraceExit;
namespace hello = qk::hello;

namespace {

typedef std::vector<unsigned char> Bytes;

// Returned by ClientHello for dwFlags above 3.
constexpr int kErrBadFlags = 88;
// Returned when a ClientHello, or the content of a version-1 ServerHello, carries a version other
// than the ones accepted.
constexpr int kErrVersion = 12;
constexpr DWORD kSignDataFlags = 0x03;  // content and signer certificate embedded
// Offered in this order by ClientHello and listed as ciphers in a version-1 ServerHello.
const uint32_t kAlgorithms[] = {1, CRYPT_ALG_SM4_CBC};

// Random bytes from libcrypto with no zero byte among them.
int NonZeroRandom(size_t n, Bytes& out) {
  // One call fills all n bytes, then each zero byte is redrawn singly until it is nonzero. With n
  // 0 nothing is drawn and out is empty; a failed draw returns SAR_FAIL with out partly filled.
  out.assign(n, 0);
  if (n > 0 && !alg::RandomBytes(out.data(), n)) return static_cast<int>(SAR_FAIL);
  for (unsigned char& b : out) {
    while (b == 0) {
      if (!alg::RandomBytes(&b, 1)) return static_cast<int>(SAR_FAIL);
    }
  }
  return 0;
}

// Sizes must match first, and the n == 0 case skips memcmp, so empty inputs compare equal even
// with null pointers.
bool Equal(const unsigned char* p, size_t n, const Bytes& b) {
  return n == b.size() && (n == 0 || std::memcmp(p, b.data(), n) == 0);
}

// Crypt_Sign with signature number 6 and the signature key: size query, then sign.
int SignRsa(const CCryptCtx& ctx, const unsigned char* data, size_t n, Bytes& sig) {
  // Two calls: the first, with no buffer, gets the size in cb, and the second signs; the vector is
  // then cut to the size the second call reports.
  DWORD cb = 0;
  if (int rc = qk::crypt::SignData(ctx, data, n, CRYPT_SIGN_RSA_SHA1, CRYPT_KEYSPEC_SIGN, nullptr,
                                   &cb))
    return rc;
  sig.assign(cb, 0);
  if (int rc = qk::crypt::SignData(ctx, data, n, CRYPT_SIGN_RSA_SHA1, CRYPT_KEYSPEC_SIGN,
                                   sig.data(), &cb))
    return rc;
  sig.resize(cb);
  return 0;
}

// Crypt_VerifySign with signature number 6 and the key of the certificate given.
int VerifyRsa(const CCryptCtx& ctx, const unsigned char* data, size_t n, const unsigned char* sig,
              size_t cbSig, const unsigned char* cert, size_t cbCert) {
  // Sizes above 32 bits are refused before they are narrowed to DWORD.
  if (cbSig > 0xFFFFFFFFu || cbCert > 0xFFFFFFFFu) return static_cast<int>(SAR_INDATALENERR);
  return qk::crypt::VerifyData(ctx, data, n, CRYPT_SIGN_RSA_SHA1, CRYPT_KEYSPEC_CERT, sig,
                               static_cast<DWORD>(cbSig), cert, static_cast<DWORD>(cbCert));
}

// Crypt_SignData over the data (number 6, no signing time, content and certificate embedded).
int SignedData(HANDLE hProv, const Bytes& data, Bytes& out) {
  BYTE* pb = const_cast<BYTE*>(data.data());
  const DWORD cb = static_cast<DWORD>(data.size());
  DWORD size = 0;
  // The same size-then-fill pattern as SignRsa, but through the exported Crypt_SignData on the
  // handle, giving a PKCS#7 signed data.
  if (int rc = Crypt_SignData(hProv, pb, cb, CRYPT_SIGN_RSA_SHA1, "", kSignDataFlags, nullptr,
                              &size))
    return rc;
  out.assign(size, 0);
  if (int rc = Crypt_SignData(hProv, pb, cb, CRYPT_SIGN_RSA_SHA1, "", kSignDataFlags, out.data(),
                              &size))
    return rc;
  out.resize(size);
  return 0;
}

// A version-1 message: a signed data whose content is embedded, with the signer's certificate
// as the first one it carries (p7 is read in place: pb must outlive it).
int ReadSignedData(const BYTE* pb, DWORD cb, CAsn1P7SignedData& p7) {
  // SetRef takes an int length, so longer input is refused before the cast.
  if (cb > INT_MAX) return ASN1_ERR_TOO_LONG;
  if (int rc = p7.SetRef(pb, static_cast<int>(cb))) return rc;
  const CAsn1SignedData& sd = p7.m_content;
  // The content must be present and an octet string, and at least one certificate must come with
  // it; ServerAuth relies on this when it takes the front certificate.
  if (!sd.m_contentInfo.HasContent() || !sd.m_contentInfo.m_bOctets ||
      sd.m_certificates.empty())
    return CRYPT_ERR_NO_SIGNER;
  return 0;
}

// Its signature, checked by Crypt_VerifySignedData with the certificate it carries.
int VerifySignedData(HANDLE hProv, const BYTE* pb, DWORD cb) {
  return Crypt_VerifySignedData(hProv, const_cast<BYTE*>(pb), cb, 0, nullptr, 0, nullptr, 0);
}

// Builds the first message of the exchange from the certificate exported with true, and records
// what the answer must echo.
int ClientHello(HANDLE hProv, DWORD dwFlags, BYTE* pbClientHello, DWORD* pcbClientHello) {
  CtxHold ctx;
  if (int rc = HoldContext(hProv, ctx)) return rc;
  // The context is held before the arguments are checked, so a bad handle wins over a null size
  // pointer.
  if (pcbClientHello == nullptr) return CRYPT_ERR_NULL_ARG;
  if (dwFlags > 3) return kErrBadFlags;
  Bytes certDer;
  // The certificate is parsed by CAsn1CertX509 and indexed; the ClientHello names it by the issuer
  // Name and the serialNumber element taken from the index.
  if (int rc = qk::crypt::ExportCert(*ctx, true, certDer)) return rc;
  if (certDer.size() > INT_MAX) return ASN1_ERR_TOO_LONG;
  CAsn1CertX509 cert;
  if (int rc = cert.Set(certDer.data(), static_cast<int>(certDer.size()))) return rc;
  hello::CertIndex ix;
  if (int rc = hello::IndexCertificate(certDer.data(), certDer.size(), ix)) return rc;

  CAsn1ClientHello ch;
  // Flags pick the form: 0 and 1 give version 3, 2 and 3 give version 1; 1 and 3 add a random, 2
  // and 3 add a session ID of 16 zero bytes. dwFlags 3, for example, gives a version-1 hello with
  // both.
  ch.SetVersion(dwFlags < 2 ? 3 : 1);
  ch.SetIssuer(certDer.data() + ix.issuerOff, static_cast<int>(ix.issuerLen));
  ch.SetSerialNumber(certDer.data() + ix.serialElemOff, static_cast<int>(ix.serialElemLen));
  Bytes random;
  if (dwFlags == 1 || dwFlags == 3) {
    // 16 random bytes followed by four zero bytes.
    if (int rc = NonZeroRandom(hello::kClientRandomSize - 4, random)) return rc;
    // NonZeroRandom keeps the first 16 bytes nonzero, so only the four-byte tail is zero, which is
    // the form ServerHello checks before signing.
    random.resize(hello::kClientRandomSize, 0);
    ch.SetRandom(random.data(), static_cast<int>(random.size()));
  }
  if (dwFlags >= 2) {
    const Bytes sessionId(hello::kSessionIdSize, 0);
    ch.SetSessionID(sessionId.data(), static_cast<int>(sessionId.size()));
  }
  for (uint32_t a : kAlgorithms) ch.AddAlg(a);
  const Bytes out = ch.GetClientHello();
  const int rc = CopyOut(out.data(), out.size(), pbClientHello, pcbClientHello);
  // The version and random are kept only when a buffer was given and the copy succeeded, so a call
  // with no buffer does not replace the exchange in progress. Without a random flag the kept
  // random is empty.
  if (rc == 0 && pbClientHello != nullptr) {
    std::lock_guard<std::mutex> lock(ctx->helloMutex);
    ctx->hello.clientVersion = ch.GetVersion();
    ctx->hello.clientRandom = random;
  }
  return rc;
}

// Answers a ClientHello of version 1 or 3 in the same version; the server random is also handed
// back so the caller can pass it to ServerAuth.
int ServerHello(HANDLE hProv, const BYTE* pbClientHello, DWORD cbClientHello,
                BYTE* pbServerHello, DWORD* pcbServerHello, BYTE* pbServerRandom,
                DWORD* pcbServerRandom) {
  CtxHold ctx;
  if (int rc = HoldContext(hProv, ctx)) return rc;
  if (pbClientHello == nullptr || pcbServerHello == nullptr || pcbServerRandom == nullptr)
    return CRYPT_ERR_NULL_ARG;
  // SetClientHello takes an int length, so longer input is refused before the cast.
  if (cbClientHello > INT_MAX) return ASN1_ERR_TOO_LONG;
  CAsn1ClientHello ch;
  if (int rc = ch.SetClientHello(pbClientHello, static_cast<int>(cbClientHello))) return rc;
  const int version = ch.GetVersion();
  if (version != 1 && version != 3) return kErrVersion;

  Bytes random, sessionId;
  // Each ServerHello draws a fresh 20-byte random and 16-byte session ID, both free of zero bytes.
  if (int rc = NonZeroRandom(hello::kServerRandomSize, random)) return rc;
  if (int rc = NonZeroRandom(hello::kSessionIdSize, sessionId)) return rc;
  Bytes out;
  if (version == 3) {
    Bytes signature, cert;
    // Without a client random there is nothing to sign, and the record carries an empty signature
    // and certificate.
    if (!ch.GetRandom().empty()) {
      // The key signs only a client random of the form ClientHello makes (16 bytes and four
      // zero bytes), not any data a caller hands in.
      const CAsn1Bytes& r = ch.GetRandom();
      if (r.size() != hello::kClientRandomSize ||
          std::memcmp(r.data() + hello::kClientRandomSize - 4, "\0\0\0\0", 4) != 0)
        return static_cast<int>(SAR_INDATAERR);
      if (int rc = SignRsa(*ctx, ch.GetRandom().data(), ch.GetRandom().size(), signature))
        return rc;
      if (int rc = qk::crypt::ExportCert(*ctx, true, cert)) return rc;
    }
    if (int rc = hello::BuildServerHello(random.data(), sessionId.data(), ch.GetRandom(),
                                         signature, cert, out))
      return rc;
  } else {
    // Version 1 signs, as a PKCS#7 signed data through SignedData, a TBS structure that holds both
    // randoms, the session ID, the certificate exported with false and the cipher list.
    Bytes encCert;
    if (int rc = qk::crypt::ExportCert(*ctx, false, encCert)) return rc;
    CAsn1TBSignedServerHello tbs;
    tbs.SetVersion(1);
    tbs.SetRandom(random.data(), static_cast<int>(random.size()));
    tbs.SetRandomClient(ch.GetRandom().data(), static_cast<int>(ch.GetRandom().size()));
    tbs.SetSessionID(sessionId.data(), static_cast<int>(sessionId.size()));
    tbs.SetCertKeyX(encCert.data(), static_cast<int>(encCert.size()));
    for (uint32_t a : kAlgorithms) tbs.AddCipher(a);
    Bytes tbsDer;
    tbs.Get(tbsDer);
    if (int rc = SignedData(hProv, tbsDer, out)) return rc;
  }
  // Both outputs are copied even if the first copy fails; the hello's code is returned before the
  // random's.
  const int rcHello = CopyOut(out.data(), out.size(), pbServerHello, pcbServerHello);
  const int rcRandom = CopyOut(random.data(), random.size(), pbServerRandom, pcbServerRandom);
  // Recording the version, session ID and random replaces any earlier ServerHello of this context,
  // so only the latest one can be answered by a version-1 ServerAuth.
  if (rcHello == 0 && pbServerHello != nullptr) {
    std::lock_guard<std::mutex> lock(ctx->helloMutex);
    ctx->hello.serverVersion = version;
    ctx->hello.serverSessionId = sessionId;
    ctx->hello.serverRandom = random;
  }
  return rcHello ? rcHello : rcRandom;
}

// Checks a ServerHello against the state from this context's last ClientHello and answers it in
// the matching version.
int ClientAuth(HANDLE hProv, const BYTE* pbServerHello, DWORD cbServerHello, BYTE* pbClientAuth,
               DWORD* pcbClientAuth) {
  CtxHold ctx;
  if (int rc = HoldContext(hProv, ctx)) return rc;
  if (pbServerHello == nullptr || pcbClientAuth == nullptr) return CRYPT_ERR_NULL_ARG;
  int version;
  Bytes ownRandom;
  {
    // The version and random are copied under the mutex, and the key calls below run without it.
    std::lock_guard<std::mutex> lock(ctx->helloMutex);
    version = ctx->hello.clientVersion;
    ownRandom = ctx->hello.clientRandom;
  }

  Bytes out;
  // The marker at the start selects the binary version-3 record; anything else is read as a
  // version-1 signed data.
  if (hello::HasMarker(pbServerHello, cbServerHello, hello::kServerHelloMarker)) {
    hello::ServerHelloView sh;
    if (int rc = hello::ParseServerHello(pbServerHello, cbServerHello, sh)) return rc;
    // The answer must be to this context's last ClientHello: its version, its random echoed.
    if (version != 3 || !Equal(sh.clientRandom, sh.clientRandomLen, ownRandom))
      return hello::kErrCheck;
    // A ServerHello that echoes no random carries no signature to check; it passes the Equal test
    // above only when this context's own random is empty too.
    if (sh.clientRandomLen != 0) {
      if (int rc = VerifyRsa(*ctx, sh.clientRandom, sh.clientRandomLen, sh.signature,
                             sh.signatureLen, sh.cert, sh.certLen))
        return rc;
    }
    Bytes cert, signature;
    if (int rc = qk::crypt::ExportCert(*ctx, true, cert)) return rc;
    // The client signs the server's 20-byte random and returns that signature with its own
    // certificate and the server's session ID.
    if (int rc = SignRsa(*ctx, sh.serverRandom, hello::kServerRandomSize, signature)) return rc;
    if (int rc = hello::BuildClientAuth(sh.serverRandom, hello::kServerRandomSize, signature,
                                        cert, sh.sessionId, hello::kSessionIdSize, out))
      return rc;
  } else {
    CAsn1P7SignedData p7;
    if (int rc = ReadSignedData(pbServerHello, cbServerHello, p7)) return rc;
    // The signature is checked against the certificate the message carries before its content is
    // read.
    if (int rc = VerifySignedData(hProv, pbServerHello, cbServerHello)) return rc;
    const CAsn1P7Octets& content = p7.m_content.m_contentInfo.m_content;
    if (content.Size() > INT_MAX) return ASN1_ERR_TOO_LONG;
    CAsn1TBSignedServerHello tbs;
    int size = 0;
    if (int rc = tbs.Set(content.Data(), static_cast<int>(content.Size()), size)) return rc;
    // The TBS structure must use the whole content; trailing bytes give ASN1_ERR_TAG.
    if (static_cast<size_t>(size) != content.Size()) return ASN1_ERR_TAG;
    if (tbs.GetVersion() != 1) return kErrVersion;
    const Bytes& echo = tbs.GetRandomClient();
    if (version != 1 || !Equal(echo.data(), echo.size(), ownRandom)) return hello::kErrCheck;
    if (tbs.GetRandom().empty() || tbs.GetSessionID().empty()) return hello::kErrCheck;
    // The reply signs the session ID followed by the server random: 16 and 20 bytes give 36 bytes
    // of content.
    Bytes signedContent = tbs.GetSessionID();
    signedContent.insert(signedContent.end(), tbs.GetRandom().begin(), tbs.GetRandom().end());
    if (int rc = SignedData(hProv, signedContent, out)) return rc;
  }
  const int rc = CopyOut(out.data(), out.size(), pbClientAuth, pcbClientAuth);
  if (rc == 0 && pbClientAuth != nullptr) {
    // The exchange is done: its ServerHello cannot be answered again.
    std::lock_guard<std::mutex> lock(ctx->helloMutex);
    // The state is cleared only if no other ClientHello has replaced it since the copy above.
    if (ctx->hello.clientVersion == version && ctx->hello.clientRandom == ownRandom) {
      ctx->hello.clientVersion = 0;
      ctx->hello.clientRandom.clear();
    }
  }
  return rc;
}

// Checks a ClientAuth and returns the client's certificate through pbClientInfo.
int ServerAuth(HANDLE hProv, const BYTE* pbClientAuth, DWORD cbClientAuth,
               const BYTE* pbServerRandom, DWORD cbServerRandom, BYTE* pbClientInfo,
               DWORD* pcbClientInfo, DWORD* pcbSessionKey) {
  CtxHold ctx;
  if (int rc = HoldContext(hProv, ctx)) return rc;
  if (pbClientAuth == nullptr || pcbClientInfo == nullptr) return CRYPT_ERR_NULL_ARG;

  if (hello::HasMarker(pbClientAuth, cbClientAuth, hello::kClientAuthMarker)) {
    // The caller must give the server random its ServerHello returned, because the signature is
    // checked over exactly these bytes.
    if (pbServerRandom == nullptr || cbServerRandom == 0) return CRYPT_ERR_NULL_ARG;
    hello::ClientAuthView ca;
    if (int rc = hello::ParseClientAuth(pbClientAuth, cbClientAuth, ca)) return rc;
    // The client's signature over this server's own random, with the client's certificate.
    if (int rc = VerifyRsa(*ctx, pbServerRandom, cbServerRandom, ca.signature, ca.signatureLen,
                           ca.cert, ca.certLen))
      return rc;
    // The client's certificate is returned as the client information; this path leaves the server
    // state and pcbSessionKey untouched.
    return CopyOut(ca.cert, ca.certLen, pbClientInfo, pcbClientInfo);
  }

  // Version 1: a signed data over this server's last session ID and random.
  CAsn1P7SignedData p7;
  if (int rc = ReadSignedData(pbClientAuth, cbClientAuth, p7)) return rc;
  Bytes expected, ownRandom;
  {
    std::lock_guard<std::mutex> lock(ctx->helloMutex);
    // A version-1 ClientAuth is accepted only while a version-1 ServerHello is outstanding.
    if (ctx->hello.serverVersion != 1) return hello::kErrCheck;
    expected = ctx->hello.serverSessionId;
    ownRandom = ctx->hello.serverRandom;
  }
  // A server random given by the caller must be the one kept; with none given, the kept random is
  // used alone.
  if (pbServerRandom != nullptr && cbServerRandom != 0 &&
      !Equal(pbServerRandom, cbServerRandom, ownRandom))
    return hello::kErrCheck;
  expected.insert(expected.end(), ownRandom.begin(), ownRandom.end());
  const CAsn1P7Octets& content = p7.m_content.m_contentInfo.m_content;
  // The content is compared with the expected session ID and random before the signature is
  // checked.
  if (!Equal(content.Data(), content.Size(), expected)) return hello::kErrCheck;
  if (int rc = VerifySignedData(hProv, pbClientAuth, cbClientAuth)) return rc;
  // ReadSignedData ensured at least one certificate, so front is present.
  const CAsn1Bytes& cert = p7.m_content.m_certificates.front()->Element();
  const int rc = CopyOut(cert.data(), cert.size(), pbClientInfo, pcbClientInfo);
  // No session key is made; a given size pointer is set to 0.
  if (pcbSessionKey != nullptr) *pcbSessionKey = 0;
  if (rc == 0 && pbClientInfo != nullptr) {
    // One ClientAuth per ServerHello: a concurrent call that took it first wins.
    std::lock_guard<std::mutex> lock(ctx->helloMutex);
    CCryptCtx::HelloState& st = ctx->hello;
    // If the state changed while unlocked, the call returns kErrCheck even though the certificate
    // has already been copied out.
    if (st.serverVersion != 1 || st.serverRandom != ownRandom) return hello::kErrCheck;
    st.serverVersion = 0;
    st.serverSessionId.clear();
    st.serverRandom.clear();
  }
  return rc;
}

}  // namespace

extern "C" {

SKF_EXPORT int Crypt_ClientHello(HANDLE hProv, DWORD dwFlags, BYTE* pbClientHello,
                                 DWORD* pcbClientHello) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_ClientHello, hProv = " << Ptr(hProv) << ", dwFlags = " << dwFlags
                << ", pbClientHello = " << Ptr(pbClientHello)
                << ", pcbClientHello = " << Ptr(pcbClientHello);
    // Each export traces its arguments, pointers through Ptr, then runs the worker and traces its
    // result.
    const int nRet = ClientHello(hProv, dwFlags, pbClientHello, pcbClientHello);
    TraceExit("Crypt_ClientHello", nRet);
    return nRet;
  });
}

SKF_EXPORT int Crypt_ServerHello(HANDLE hProv, BYTE* pbClientHello, DWORD cbClientHello,
                                 BYTE* pbServerHello, DWORD* pcbServerHello,
                                 BYTE* pbServerRandom, DWORD* pcbServerRandom) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_ServerHello, hProv = " << Ptr(hProv)
                << ", pbClientHello = " << Ptr(pbClientHello)
                << ", cbClientHello = " << cbClientHello
                << ", pbServerHello = " << Ptr(pbServerHello)
                << ", pcbServerHello = " << Ptr(pcbServerHello)
                << ", pbServerRandom = " << Ptr(pbServerRandom)
                << ", pcbServerRandom = " << Ptr(pcbServerRandom);
    const int nRet = ServerHello(hProv, pbClientHello, cbClientHello, pbServerHello,
                                 pcbServerHello, pbServerRandom, pcbServerRandom);
    TraceExit("Crypt_ServerHello", nRet);
    return nRet;
  });
}

SKF_EXPORT int Crypt_ClientAuth(HANDLE hProv, BYTE* pbServerHello, DWORD cbServerHello,
                                BYTE* pbClientAuth, DWORD* pcbClientAuth) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_ClientAuth, hProv = " << Ptr(hProv)
                << ", pbServerHello = " << Ptr(pbServerHello)
                << ", cbServerHello = " << cbServerHello
                << ", pbClientAuth = " << Ptr(pbClientAuth)
                << ", pcbClientAuth = " << Ptr(pcbClientAuth);
    const int nRet = ClientAuth(hProv, pbServerHello, cbServerHello, pbClientAuth, pcbClientAuth);
    TraceExit("Crypt_ClientAuth", nRet);
    return nRet;
  });
}

SKF_EXPORT int Crypt_ServerAuth(HANDLE hProv, BYTE* pbClientAuth, DWORD cbClientAuth,
                                BYTE* pbServerRandom, DWORD cbServerRandom, BYTE* pbClientInfo,
                                DWORD* pcbClientInfo, BYTE* pbSessionKey, DWORD* pcbSessionKey) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_ServerAuth, hProv = " << Ptr(hProv)
                << ", pbClientAuth = " << Ptr(pbClientAuth) << ", cbClientAuth = " << cbClientAuth
                << ", pbServerRandom = " << Ptr(pbServerRandom)
                << ", cbServerRandom = " << cbServerRandom
                << ", pbClientInfo = " << Ptr(pbClientInfo)
                << ", pcbClientInfo = " << Ptr(pcbClientInfo)
                << ", pbSessionKey = " << Ptr(pbSessionKey)
                << ", pcbSessionKey = " << Ptr(pcbSessionKey);
    // pbSessionKey appears only in the trace; the worker gets just its size pointer.
    const int nRet = ServerAuth(hProv, pbClientAuth, cbClientAuth, pbServerRandom, cbServerRandom,
                                pbClientInfo, pcbClientInfo, pcbSessionKey);
    TraceExit("Crypt_ServerAuth", nRet);
    return nRet;
  });
}

}  // extern "C"
