// Crypt API symmetric encryption and decryption with a one-off key.
#include <cstring>

#include "CryptInternal.h"

using qk::crypt::CtxHold;
using qk::crypt::HoldContext;

namespace {

// The cipher parameters of both directions: the IV is the bytes of the text (at most 32),
// PKCS#5 padding.
BLOCKCIPHERPARAM CipherParam(const char* pszIV) {
  // The IV is the leading bytes of pszIV, up to its first NUL or the size of param.IV, whichever
  // comes first: "abc" gives IVLen 3, and a null pointer or empty text gives IVLen 0.
  BLOCKCIPHERPARAM param;
  // Zeroing first leaves the unused IV bytes and every other field at zero.
  std::memset(&param, 0, sizeof param);
  size_t n = 0;
  if (pszIV != nullptr) {
    while (n < sizeof param.IV && pszIV[n] != '\0') ++n;
    std::memcpy(param.IV, pszIV, n);
  }
  param.IVLen = static_cast<ULONG>(n);
  param.PaddingType = 1;
  param.FeedBitLen = 0;
  return param;
}

int Crypt(bool encrypt, HANDLE hProv, DWORD dwAlgId, BYTE* pbKey, BYTE* pbData, DWORD cbData,
          BYTE* pbOut, DWORD* pcbOut, const char* pszIV) {
  CtxHold ctx;
  if (int r = HoldContext(hProv, ctx)) return r;
  HANDLE hKey = nullptr;
  // When this fails no key handle exists, so the return comes before the close below.
  ULONG rc = SKF_SetSymmKey(ctx->Device(), pbKey, dwAlgId, &hKey);
  if (rc != SAR_OK) return static_cast<int>(rc);
  const BLOCKCIPHERPARAM param = CipherParam(pszIV);
  rc = encrypt ? SKF_EncryptInit(hKey, param) : SKF_DecryptInit(hKey, param);
  // A failed init skips the operation, and its code is the one returned.
  if (rc == SAR_OK) {
    rc = encrypt ? SKF_Encrypt(hKey, pbData, cbData, pbOut, pcbOut)
                 : SKF_Decrypt(hKey, pbData, cbData, pbOut, pcbOut);
  }
  // The one-off key is closed on every path after its creation, whether the init or the operation
  // failed or not.
  SKF_CloseHandle(hKey);
  return static_cast<int>(rc);
}

}  // namespace

extern "C" {

SKF_EXPORT int Crypt_Encrypt(HANDLE hProv, DWORD dwAlgId, BYTE* pbKey, BYTE* pbData, DWORD cbData,
                             BYTE* pbOut, DWORD* pcbOut, const char* pszIV) {
  return qk::crypt::Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_Encrypt ";
    // Both exports share Crypt and differ only in the direction flag; the trace records the result
    // code on exit.
    const int nRet = Crypt(true, hProv, dwAlgId, pbKey, pbData, cbData, pbOut, pcbOut, pszIV);
    CRYPT_TRACE << "Crypt_Encrypt Exit nRet = " << nRet;
    return nRet;
  });
}

SKF_EXPORT int Crypt_Decrypt(HANDLE hProv, DWORD dwAlgId, BYTE* pbKey, BYTE* pbData, DWORD cbData,
                             BYTE* pbOut, DWORD* pcbOut, const char* pszIV) {
  return qk::crypt::Guard([&]() -> int {
    CRYPT_TRACE << "Crypt_Decrypt ";
    const int nRet = Crypt(false, hProv, dwAlgId, pbKey, pbData, cbData, pbOut, pcbOut, pszIV);
    CRYPT_TRACE << "Crypt_Decrypt Exit nRet = " << nRet;
    return nRet;
  });
}

}  // extern "C"
