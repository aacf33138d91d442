// SKF symmetric keys and encryption; SKF_CloseHandle.
//
// Trace form of this unit: the entry record is the function name, a comma, then each
// argument as ", name = value" (key bytes are never written, only their pointer); the exit
// record is the function name, ", exit, ulRet = " and the result in decimal.
#include <skf.h>

#include "CBaseObject.h"
#include "CMgrCipher.h"
#include "SkfGuard.h"
#include "SkfTrace.h"

namespace {
// Unit name that ENC_TRACE hands to QK_TRACE, so every trace record written from this file is
// tagged with it.
constexpr char kUnit[] = "tokenh_lib/SKF_Encrypt.cpp";
}  // namespace

#define ENC_TRACE QK_TRACE(kUnit)

using qk::trace::Dec;
using qk::trace::Ptr;

namespace {

// Writes the exit record and returns ulRet unchanged, so each entry point can trace and return its
// result in one expression.
ULONG Exit(const char* function, ULONG ulRet) {
  ENC_TRACE << function << ", exit, ulRet = " << Dec(ulRet);
  return ulRet;
}

}  // namespace

extern "C" {

SKF_EXPORT ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) {
  return qk::SkfGuard([&]() -> ULONG {
    ENC_TRACE << "SKF_SetSymmKey, hDev = " << Ptr(hDev) << ", pbKey = " << Ptr(pbKey)
              << ", ulAlgID = " << Dec(ulAlgID) << ", phKey = " << Ptr(phKey);
    const ULONG r = CMgrCipher::SetSymmKey(hDev, pbKey, ulAlgID, phKey);
    // The exit record adds *phKey whenever phKey is non-null, whatever r is. On a failed call it
    // therefore shows whatever the caller's variable held at that point.
    if (phKey != nullptr)
      ENC_TRACE << "SKF_SetSymmKey, exit, ulRet = " << Dec(r) << ", *phKey = " << Ptr(*phKey);
    else
      ENC_TRACE << "SKF_SetSymmKey, exit, ulRet = " << Dec(r);
    return r;
  });
}

SKF_EXPORT ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
  return qk::SkfGuard([&]() -> ULONG {
    // EncryptParam arrives by value; only FeedBitLen and PaddingType are traced, and its other
    // fields are not written.
    ENC_TRACE << "SKF_EncryptInit, hKey = " << Ptr(hKey) << ", FeedBitLen = " << Dec(EncryptParam.FeedBitLen)
              << ", PaddingType = " << Dec(EncryptParam.PaddingType);
    return Exit("SKF_EncryptInit", CMgrCipher::EncryptInit(hKey, EncryptParam));
  });
}

SKF_EXPORT ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                             ULONG* pulEncryptedLen) {
  return qk::SkfGuard([&]() -> ULONG {
    ENC_TRACE << "SKF_Encrypt, hKey = " << Ptr(hKey) << ", pbData = " << Ptr(pbData) << ", ulDataLen = "
              << Dec(ulDataLen) << ", pbEncryptedData = " << Ptr(pbEncryptedData)
              << ", pulEncryptedLen = " << Ptr(pulEncryptedLen);
    // One-shot encryption on a key set up by SKF_EncryptInit; output sizing is left to
    // CMgrCipher::Encrypt.
    return Exit("SKF_Encrypt", CMgrCipher::Encrypt(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen));
  });
}

SKF_EXPORT ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                                   ULONG* pulEncryptedLen) {
  return qk::SkfGuard([&]() -> ULONG {
    ENC_TRACE << "SKF_EncryptUpdate, hKey = " << Ptr(hKey) << ", pbData = " << Ptr(pbData) << ", ulDataLen = "
              << Dec(ulDataLen) << ", pbEncryptedData = " << Ptr(pbEncryptedData)
              << ", pulEncryptedLen = " << Ptr(pulEncryptedLen);
    // Encrypts one more block of input as part of a multi-part encryption; output sizing is left
    // to CMgrCipher::EncryptUpdate.
    return Exit("SKF_EncryptUpdate",
                CMgrCipher::EncryptUpdate(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen));
  });
}

SKF_EXPORT ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
  return qk::SkfGuard([&]() -> ULONG {
    ENC_TRACE << "SKF_EncryptFinal, hKey = " << Ptr(hKey) << ", pbEncryptedData = " << Ptr(pbEncryptedData)
              << ", pulEncryptedDataLen = " << Ptr(pulEncryptedDataLen);
    // Closes the multi-part encryption and returns its last output through pbEncryptedData and
    // pulEncryptedDataLen.
    return Exit("SKF_EncryptFinal", CMgrCipher::EncryptFinal(hKey, pbEncryptedData, pulEncryptedDataLen));
  });
}

SKF_EXPORT ULONG SKF_CloseHandle(HANDLE hHandle) {
  return qk::SkfGuard([&]() -> ULONG {
    ENC_TRACE << "SKF_CloseHandle, hHandle = " << Ptr(hHandle);
    // Any kind of handle goes through CBaseObject::CloseHandle here, including the MAC handles
    // that SKF_MacInit returns.
    CBaseObject::CloseHandle(hHandle);
    ENC_TRACE << "SKF_CloseHandle, exit";
    // Returns SAR_OK on this path whatever handle was given, and the exit record carries no ulRet.
    return ULONG{SAR_OK};
  });
}

}  // extern "C"
