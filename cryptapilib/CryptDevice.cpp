// Crypt API device, certificate and login functions.
#include "CryptInternal.h"
#include "ObjectGlobals.h"
#include "Pkcs_UserMutex.h"

using qk::crypt::CtxHold;
using qk::crypt::Guard;
using qk::crypt::HoldContext;
using qk::crypt::Ptr;
using qk::crypt::Str;
using qk::crypt::TraceExit;

namespace {

// Holds the middleware critical section for a scope.
class P11Lock {
 public:
  // The critical section is taken in the constructor and released in the destructor; copying is
  // deleted so each lock is released exactly once.
  P11Lock() { g_p11_cs.lock(0); }
  ~P11Lock() { g_p11_cs.unlock(); }
  P11Lock(const P11Lock&) = delete;
  P11Lock& operator=(const P11Lock&) = delete;
};

// Holds the global Crypt API lock for a scope once Take succeeded.
class CryptApiLock {
 public:
  CryptApiLock() = default;
  // Unlocks only when Take returned 0, so a failed or never-taken lock is not released.
  ~CryptApiLock() {
    if (m_held) g_quirno_global_cryptoapi_mutex.unlock();
  }
  CryptApiLock(const CryptApiLock&) = delete;
  CryptApiLock& operator=(const CryptApiLock&) = delete;
  // Passes retries to the mutex and returns its code unchanged; 0 means the lock is held.
  uint32_t Take(unsigned long retries) {
    uint32_t rc = g_quirno_global_cryptoapi_mutex.lock(retries);
    m_held = rc == 0;
    return rc;
  }

 private:
  bool m_held = false;
};

int OpenDevice(HANDLE* phProv, const char* pszContainer, const char* pszProvider,
               DWORD dwProvType, DWORD dwFlags) {
  if (phProv == nullptr) return CRYPT_ERR_NULL_ARG;
  // Null names are looked up as empty strings, while the constructor below receives the pointers
  // as given.
  const std::string container = pszContainer ? pszContainer : "";
  const std::string provider = pszProvider ? pszProvider : "";
  CCryptCtx* ctx = CCryptCtx::FindByName(container, provider, dwProvType, dwFlags);
  // A second lookup under the critical section keeps two callers that both missed from each
  // creating a context for the same names.
  if (ctx == nullptr) {
    P11Lock lock;
    ctx = CCryptCtx::FindByName(container, provider, dwProvType, dwFlags);
    if (ctx == nullptr) {
      ctx = new CCryptCtx(pszContainer, pszProvider, dwProvType, dwFlags);
      // The reference taken before Resolve lets Release end the context when resolving fails or
      // throws.
      ctx->AddRef();
      int r;
      try {
        r = ctx->Resolve();
      } catch (...) {
        ctx->Release();
        throw;
      }
      if (r != 0) {
        ctx->Release();
        return r;
      }
    }
  }
  *phProv = ctx->GetHandle();
  return 0;
}

}  // namespace

extern "C" {

SKF_EXPORT int Crypt_OpenDevice(HANDLE* phProv, const char* pszContainer, const char* pszProvider,
                                DWORD dwProvType, DWORD dwFlags) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_OpenDevice, phProv = " << Ptr(phProv)
                << ", pszContainer = " << Str(pszContainer) << ", pszProvider = " << Str(pszProvider)
                << ", dwProvType = " << dwProvType << ", dwFlags = " << dwFlags;
    int nRet = OpenDevice(phProv, pszContainer, pszProvider, dwProvType, dwFlags);
    TraceExit("Crypt_OpenDevice", nRet);
    return nRet;
  });
}

SKF_EXPORT int Crypt_OpenLoginIPGroup(void*, void*, void*, HANDLE* phProv, const char* pszContainer) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_OpenLoginIPGroup";
    // The three leading arguments are not used; the call forwards to Crypt_OpenDevice with an
    // empty provider, provider type 2050 and no flags.
    return Crypt_OpenDevice(phProv, pszContainer, "", 2050, 0);
  });
}

SKF_EXPORT int Crypt_CloseDevice(HANDLE hProv) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_CloseDevice, hProv = " << Ptr(hProv);
    int nRet;
    {
      // Closing runs under the same critical section as the locked part of OpenDevice and as
      // Crypt_Login, so it does not interleave with them.
      P11Lock lock;
      CtxHold ctx;
      nRet = HoldContext(hProv, ctx);
      if (nRet == 0) ctx->Release();  // the last release ends the context when the hold goes
    }
    TraceExit("Crypt_CloseDevice", nRet);
    return nRet;
  });
}

SKF_EXPORT int Crypt_ReadCert(HANDLE hProv, DWORD dwCertNum, BYTE* pbCert, DWORD* pcbCert) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_ReadCert, hProv = " << Ptr(hProv) << ", dwCertNum = " << dwCertNum
                << ", pbCert = " << Ptr(pbCert) << ", pcbCert = " << Ptr(pcbCert);
    CtxHold ctx;
    if (int r = HoldContext(hProv, ctx)) return r;
    int ulRet;
    // Certificate number 0 exports the CA certificate, 1 and 2 export the container's certificate
    // with the SKF sign flag FALSE and TRUE, and any other number gives CRYPT_ERR_CERTNUM without
    // touching the key.
    switch (dwCertNum) {
      case 0: ulRet = static_cast<int>(SKF_ExportCACertificate(ctx->Container(), pbCert, pcbCert)); break;
      case 1: ulRet = static_cast<int>(SKF_ExportCertificate(ctx->Container(), FALSE, pbCert, pcbCert)); break;
      case 2: ulRet = static_cast<int>(SKF_ExportCertificate(ctx->Container(), TRUE, pbCert, pcbCert)); break;
      default: ulRet = CRYPT_ERR_CERTNUM; break;
    }
    CRYPT_TRACE << "Crypt_ReadCert exit, ulRet = " << ulRet;
    return ulRet;
  });
}

SKF_EXPORT int Crypt_FindUserCert(HANDLE hProv, BYTE* pbUserInfo, DWORD cbUserInfo, DWORD dwKeySpec,
                                  BYTE* pbCert, DWORD* pcbCert) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_FindUserCert, hProv = " << Ptr(hProv) << ", pbUserInfo = " << Ptr(pbUserInfo)
                << ", cbUserInfo = " << cbUserInfo << ", dwKeySpec = " << dwKeySpec
                << ", pbCert = " << Ptr(pbCert) << ", pcbCert = " << Ptr(pcbCert);
    const int nRet = static_cast<int>(SAR_NOTSUPPORTYETERR);
    TraceExit("Crypt_FindUserCert", nRet);
    return nRet;
  });
}

SKF_EXPORT int Crypt_Login(HANDLE hProv, const char* pPwd) {
  return Guard([&]() -> int {
    // Only whether a PIN was given is recorded, never the PIN.
    CRYPT_TRACE << "Crypt_Login, hProv = " << Ptr(hProv)
                << ", pPwd = " << (pPwd == nullptr ? "(null)" : "(given)");
    int nRet = 0;
    {
      P11Lock lock;
      CtxHold ctx;
      nRet = HoldContext(hProv, ctx);
      if (nRet == 0) {
        if (pPwd == nullptr) {
          nRet = CRYPT_ERR_NULL_ARG;
        } else if (*pPwd == '\0') {
          nRet = CRYPT_ERR_EMPTY_PIN;
        } else if (!ctx->PinMatches(pPwd)) {
          CryptApiLock api;
          // The key is verified only under the global Crypt API lock, tried with 60 retries; if
          // the lock is not taken, its code is returned and the remembered PIN is left as it was.
          nRet = static_cast<int>(api.Take(60));
          if (nRet == 0) {
            // Forgetting before verifying means a failed verify leaves no PIN remembered, so the
            // next login goes to the key.
            ctx->ForgetPin();
            ULONG retry = 0;
            // SKF_VerifyPIN takes a writable buffer, so a copy of the PIN is passed; the copy is
            // overwritten afterwards through volatile writes so those stores are kept.
            std::string pin = pPwd;
            nRet = static_cast<int>(SKF_VerifyPIN(ctx->Application(), USER_TYPE, &pin[0], &retry));
            if (nRet == 0) ctx->RememberPin(pPwd);
            for (char& c : pin) *static_cast<volatile char*>(&c) = 0;
          }
        }
      }
    }
    TraceExit("Crypt_Login", nRet);
    return nRet;
  });
}

SKF_EXPORT int Crypt_Logout(HANDLE hProv) {
  return Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_Logout, hProv = " << Ptr(hProv);
    int nRet;
    {
      // The same order as opening and login: the critical section, then the Crypt API lock.
      P11Lock lock;
      CryptApiLock api;
      // Logout waits without a limit for the lock, where login gives up after 60 retries.
      nRet = static_cast<int>(api.Take(kUserMutexWaitForever));
      if (nRet == 0) {
        CtxHold ctx;
        nRet = HoldContext(hProv, ctx);
        if (nRet == 0) {
          // The next login verifies on the key again.
          ctx->ForgetPin();
          nRet = static_cast<int>(SKF_ClearSecureState(ctx->Application()));
        }
      }
    }
    TraceExit("Crypt_Logout", nRet);
    return nRet;
  });
}

}  // extern "C"
