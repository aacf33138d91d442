// Internal pieces of the Crypt API shared by its units (not installed): the context behind a
// provider handle, the trace records, the caller-buffer rule, the algorithm numbers and the
// hashing, signing and verification steps that the PKCS#7 functions build on.
#pragma once

#include <cryptapi.h>
#include <skf.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "CBaseObject.h"
#include "SkfTrace.h"

// ---- result codes of the Crypt API (beside the SKF and codec codes) ----
enum : int {
  CRYPT_ERR_HANDLE = 3,           // hProv is not a Crypt API context
  CRYPT_ERR_NULL_ARG = 4,         // a required pointer is null (the PIN of Crypt_Login, ...)
  CRYPT_ERR_EMPTY_PIN = 7,        // Crypt_Login given an empty PIN
  CRYPT_ERR_BUFFER = 8,           // caller's output buffer too small (size reported)
  CRYPT_ERR_NO_SIGNER = 10,       // signed data without signer information
  CRYPT_ERR_FORMAT = 11,          // Base64 format other than 64
  CRYPT_ERR_UNSUPPORTED = 23,     // unsupported flag, information number or envelope algorithm
  CRYPT_ERR_KEYSPEC = 43,         // signing with a key selector other than 2
  CRYPT_ERR_ALG = 57,             // unsupported signature or hash algorithm / verification key selector
  CRYPT_ERR_CERTNUM = 60,         // Crypt_ReadCert with a number other than 0, 1, 2
  CRYPT_ERR_SIGNER_MISMATCH = 105,  // signer and certificate do not match
};

// ---- algorithm numbers ----
enum : DWORD {
  CRYPT_HASH_SM3 = 33,
  CRYPT_HASH_SHA1 = 544,
  CRYPT_HASH_MD5 = 528,
  CRYPT_SIGN_RSA_SHA1 = 6,
  CRYPT_SIGN_SM2_SM3 = 23,
  CRYPT_SIGN_MD5 = 5,   // refused everywhere with CRYPT_ERR_ALG
  CRYPT_KEYSPEC_SIGN = 2,
  CRYPT_KEYSPEC_CERT = 32,  // verification: the key of the certificate given
  CRYPT_KEYSPEC_OWN = 64,   // verification: the container's own signature key
  CRYPT_ALG_SM4_CBC = 1026,
};

// DigestInfo prefixes (DER, PKCS#1) put in front of a hash before RSA signing.
extern const unsigned char kCryptSha1DigestInfo[15];
extern const unsigned char kCryptMd5DigestInfo[18];

// The size of an SM2 signature as the Crypt API exchanges it: r then s, 64 bytes each.
constexpr DWORD kCryptSm2SignatureSize = 128;

// The context behind a provider handle: one opened container on one key. Lives in the
// object registry; its three SKF handles stay open until the last reference is released.
class CCryptCtx : public CBaseObject {
 public:
  CCryptCtx(const char* container, const char* provider, DWORD provType, DWORD flags);
  ~CCryptCtx() override;
  CCryptCtx(const CCryptCtx&) = delete;
  CCryptCtx& operator=(const CCryptCtx&) = delete;

  uint32_t GetObjectType() const override;
  uint32_t lock(unsigned long retries) override;
  uint32_t unlock() override;

  // True when all four equal the stored values (strings compared exactly).
  bool Compare(const std::string& container, const std::string& provider, DWORD provType,
               DWORD flags) const;
  // The first context in the registry whose container is resolved and for which Compare
  // holds, with a reference added for the caller; null when there is none.
  static CCryptCtx* FindByName(const std::string& container, const std::string& provider,
                               DWORD provType, DWORD flags);

  // Resolves the container name and keeps the three handles; 0 or the failure code.
  int Resolve();

  DEVHANDLE Device() const { return m_hDev; }
  HAPPLICATION Application() const { return m_hApp; }
  HCONTAINER Container() const { return m_hCon; }
  const std::string& ContainerName() const { return m_container; }

  // The PIN of the last successful login (guarded; the value never leaves the context).
  bool PinMatches(const char* pin) const;
  void RememberPin(const char* pin);
  void ForgetPin();

  // The hello authentication's state on this context, guarded by helloMutex: the client's
  // last ClientHello (its version and random) and the server's last ServerHello (its
  // version, session ID and random). A later message is checked against it.
  struct HelloState {
    int clientVersion = 0;  // 0: no ClientHello outstanding
    std::vector<unsigned char> clientRandom;
    int serverVersion = 0;  // 0: no ServerHello outstanding
    std::vector<unsigned char> serverSessionId;
    std::vector<unsigned char> serverRandom;
  };
  std::mutex helloMutex;
  HelloState hello;

 private:
  const std::string m_container;
  const std::string m_provider;
  const DWORD m_provType;
  const DWORD m_flags;
  DEVHANDLE m_hDev = nullptr;
  HAPPLICATION m_hApp = nullptr;
  HCONTAINER m_hCon = nullptr;
  mutable std::mutex m_pinMutex;
  std::string m_pin;
};

namespace qk {
namespace crypt {

// Records of the Crypt API: QK_TRACE with the unit "cryptapilib/cryptapi".
inline constexpr char kUnit[] = "cryptapilib/cryptapi";
#define CRYPT_TRACE QK_TRACE(::qk::crypt::kUnit)

// Formatting of trace arguments: pointers as addresses, texts as text (null as an empty
// text), numbers in decimal.
using ::qk::trace::Dec;
using ::qk::trace::Ptr;
struct Str {
  explicit Str(const char* s) : s(s) {}
  const char* s;
};
inline std::ostream& operator<<(std::ostream& os, const Str& t) { return os << (t.s ? t.s : ""); }

// The exit record "<name> exit, nRet = <n>".
inline void TraceExit(const char* name, int nRet) {
  CRYPT_TRACE << name << " exit, nRet = " << nRet;
}

// Runs body() so that no C++ exception leaves a C function: a thrown text becomes
// SAR_NOTSUPPORTYETERR or SAR_FAIL (as for the SKF functions), anything else SAR_FAIL.
template <class Body>
int Guard(Body&& body) noexcept;

// A context held for the duration of one call: it cannot end (even by a concurrent
// Crypt_CloseDevice) while the hold exists.
class CtxHold {
 public:
  CtxHold() = default;
  explicit operator bool() const { return m_ctx != nullptr; }
  CCryptCtx* operator->() const { return m_ctx; }
  CCryptCtx& operator*() const { return *m_ctx; }
  CCryptCtx* get() const { return m_ctx; }

 private:
  friend int HoldContext(HANDLE hProv, CtxHold& out);
  CObjectHold m_hold;
  CCryptCtx* m_ctx = nullptr;
};

// Resolves hProv to its context: 0 with out holding it, or CRYPT_ERR_HANDLE.
int HoldContext(HANDLE hProv, CtxHold& out);

// Runs fn(ctx) on the context hProv names, held for the call; CRYPT_ERR_HANDLE (fn not run)
// when it names none.
template <class Fn>
int WithContext(HANDLE hProv, Fn&& fn) {
  CtxHold ctx;
  if (int r = HoldContext(hProv, ctx)) return r;
  return fn(*ctx);
}

// The caller-buffer rule: pcbOut null → CRYPT_ERR_NULL_ARG; pbOut null → *pcbOut = n, 0;
// *pcbOut < n → *pcbOut = n, CRYPT_ERR_BUFFER (nothing written); else copy, *pcbOut = n, 0.
// Sizes above 32 bits give SAR_INDATALENERR.
int CopyOut(const void* data, size_t n, void* pbOut, DWORD* pcbOut);

// The hash number of a signature number (6 → 544, 23 → 33); CRYPT_ERR_ALG for any other
// (5 included).
int HashOfSignature(DWORD dwSignAlgId, DWORD* pdwHashAlgId);

// Crypt_Hash on a held context: hash number 33 or 544 (else CRYPT_ERR_ALG), data used in
// place (never copied), SKF_Digest's size rule on pbHash/pcbHash.
int HashData(const CCryptCtx& ctx, DWORD dwHashAlgId, const BYTE* pbData, size_t cbData,
             BYTE* pbHash, DWORD* pcbHash);

// Crypt_SignHash on a held context: key selector 2 only (else CRYPT_ERR_KEYSPEC); number 6 an
// RSA PKCS#1 v1.5 signature over the SHA-1 DigestInfo (SKF size rule), number 23 the
// 128-byte SM2 signature r||s (caller-buffer rule, CRYPT_ERR_BUFFER when too small).
int SignHash(const CCryptCtx& ctx, const BYTE* pbHash, DWORD cbHash, DWORD dwSignAlgId,
             DWORD dwKeySpec, BYTE* pbSignature, DWORD* pcbSignature);

// Crypt_Sign on a held context: hash, then SignHash.
int SignData(const CCryptCtx& ctx, const BYTE* pbData, size_t cbData, DWORD dwSignAlgId,
             DWORD dwKeySpec, BYTE* pbSignature, DWORD* pcbSignature);

// Verification of a ready hash on a held context. Key selector 32: the public key of the DER
// certificate pbCert/cbCert (RSA or SM2); 2 or 64: the container's signature key; other →
// CRYPT_ERR_ALG. Number 6: RSA over the SHA-1 DigestInfo; number 23: SM2, the signature
// exactly 128 bytes. 0 when the signature verifies, else the SKF or codec code.
int VerifyHash(const CCryptCtx& ctx, const BYTE* pbHash, DWORD cbHash, DWORD dwSignAlgId,
               DWORD dwKeySpec, const BYTE* pbSignature, DWORD cbSignature,
               const BYTE* pbCert, DWORD cbCert);

// Crypt_VerifySign on a held context: hash the data (in place), then VerifyHash.
int VerifyData(const CCryptCtx& ctx, const BYTE* pbData, size_t cbData, DWORD dwSignAlgId,
               DWORD dwKeySpec, const BYTE* pbSignature, DWORD cbSignature,
               const BYTE* pbCert, DWORD cbCert);

// The container's signature certificate (SKF_ExportCertificate, bSignFlag TRUE), or with
// bSign false the encryption certificate; 0 or the SKF code.
int ExportCert(const CCryptCtx& ctx, bool bSign, std::vector<unsigned char>& out);

// SNTP (version 3, client mode) from host:port: *time = the reply's transmit time in Unix
// seconds. Returns the number of bytes read (48 for a whole reply); 0 or less when no reply
// came within 3 seconds; -1 when the host cannot be resolved or reached.
int ntp_gettime(const char* host, int port, time_t* time);

// ---- template definitions ----
ULONG GuardResultForText(const char* text) noexcept;

template <class Body>
int Guard(Body&& body) noexcept {
  try {
    return static_cast<int>(body());
  } catch (const char* text) {
    return static_cast<int>(GuardResultForText(text));
  } catch (const std::string& text) {
    return static_cast<int>(GuardResultForText(text.c_str()));
  } catch (...) {
    return static_cast<int>(SAR_FAIL);
  }
}

}  // namespace crypt
}  // namespace qk
