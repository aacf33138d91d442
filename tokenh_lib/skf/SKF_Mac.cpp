// SKF MACs over session keys. MAC handles end with SKF_CloseHandle.
//
// Trace form of this unit: the entry record is the function name, then each argument as
// ", name = value" (buffers only by their pointer); the exit record is the function name,
// ", exit, ulRet = " and the result in decimal.
#include <skf.h>

#include "CMgrCipher.h"
#include "SkfGuard.h"
#include "SkfTrace.h"

namespace {
constexpr char kUnit[] = "tokenh_lib/SKF_Mac.cpp";
}  // namespace

#define MAC_TRACE QK_TRACE(kUnit)

using qk::trace::Dec;
using qk::trace::Ptr;

namespace {

ULONG Exit(const char* function, ULONG ulRet) {
  MAC_TRACE << function << ", exit, ulRet = " << Dec(ulRet);
  return ulRet;
}

}  // namespace

extern "C" {

SKF_EXPORT ULONG SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac) {
  return qk::SkfGuard([&]() -> ULONG {
    if (pMacParam != nullptr)
      MAC_TRACE << "SKF_MacInit, hKey = " << Ptr(hKey) << ", pMacParam = " << Ptr(pMacParam)
                << ", PaddingType = " << Dec(pMacParam->PaddingType) << ", phMac = " << Ptr(phMac);
    else
      MAC_TRACE << "SKF_MacInit, hKey = " << Ptr(hKey) << ", pMacParam = " << Ptr(pMacParam)
                << ", phMac = " << Ptr(phMac);
    const ULONG r = CMgrCipher::MacInit(hKey, pMacParam, phMac);
    if (r == SAR_OK)
      MAC_TRACE << "SKF_MacInit, exit, ulRet = " << Dec(r) << ", *phMac = " << Ptr(*phMac);
    else
      Exit("SKF_MacInit", r);
    return r;
  });
}

SKF_EXPORT ULONG SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen) {
  return qk::SkfGuard([&]() -> ULONG {
    MAC_TRACE << "SKF_Mac, hMac = " << Ptr(hMac) << ", pbData = " << Ptr(pbData) << ", ulDataLen = "
              << Dec(ulDataLen) << ", pbMacData = " << Ptr(pbMacData) << ", pulMacLen = " << Ptr(pulMacLen);
    return Exit("SKF_Mac", CMgrCipher::Mac(hMac, pbData, ulDataLen, pbMacData, pulMacLen));
  });
}

SKF_EXPORT ULONG SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen) {
  return qk::SkfGuard([&]() -> ULONG {
    MAC_TRACE << "SKF_MacUpdate, hMac = " << Ptr(hMac) << ", pbData = " << Ptr(pbData)
              << ", ulDataLen = " << Dec(ulDataLen);
    return Exit("SKF_MacUpdate", CMgrCipher::MacUpdate(hMac, pbData, ulDataLen));
  });
}

SKF_EXPORT ULONG SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen) {
  return qk::SkfGuard([&]() -> ULONG {
    MAC_TRACE << "SKF_MacFinal, hMac = " << Ptr(hMac) << ", pbMacData = " << Ptr(pbMacData)
              << ", pulMacDataLen = " << Ptr(pulMacDataLen);
    return Exit("SKF_MacFinal", CMgrCipher::MacFinal(hMac, pbMacData, pulMacDataLen));
  });
}

}  // extern "C"
