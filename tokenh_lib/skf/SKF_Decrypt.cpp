// SKF decryption.
//
// Trace form of this unit: as the encryption unit.
#include <skf.h>

#include "CMgrCipher.h"
#include "SkfGuard.h"
#include "SkfTrace.h"

namespace {
// Unit name passed to QK_TRACE by each trace statement here, through DEC_TRACE.
constexpr char kUnit[] = "tokenh_lib/SKF_Decrypt.cpp";
}  // namespace

// One macro for all records of this unit.
#define DEC_TRACE QK_TRACE(kUnit)

using qk::trace::Dec;
using qk::trace::Ptr;

namespace {

// Writes the exit record, the function name followed by ", exit, ulRet = " and the decimal result,
// and returns ulRet unchanged.
ULONG Exit(const char* function, ULONG ulRet) {
  DEC_TRACE << function << ", exit, ulRet = " << Dec(ulRet);
  return ulRet;
}

}  // namespace

extern "C" {

// Only FeedBitLen and PaddingType of the parameter block are traced; the block is passed by value
// to CMgrCipher::DecryptInit.
SKF_EXPORT ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
  return qk::SkfGuard([&]() -> ULONG {
    DEC_TRACE << "SKF_DecryptInit, hKey = " << Ptr(hKey) << ", FeedBitLen = " << Dec(DecryptParam.FeedBitLen)
              << ", PaddingType = " << Dec(DecryptParam.PaddingType);
    return Exit("SKF_DecryptInit", CMgrCipher::DecryptInit(hKey, DecryptParam));
  });
}

// These functions keep no state of their own: everything rests on hKey, so any order among the
// init, single-step, update and final calls is left to CMgrCipher.
SKF_EXPORT ULONG SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                             ULONG* pulDataLen) {
  return qk::SkfGuard([&]() -> ULONG {
    DEC_TRACE << "SKF_Decrypt, hKey = " << Ptr(hKey) << ", pbEncryptedData = " << Ptr(pbEncryptedData)
              << ", ulEncryptedLen = " << Dec(ulEncryptedLen) << ", pbData = " << Ptr(pbData)
              << ", pulDataLen = " << Ptr(pulDataLen);
    return Exit("SKF_Decrypt", CMgrCipher::Decrypt(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen));
  });
}

SKF_EXPORT ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                                   ULONG* pulDataLen) {
  return qk::SkfGuard([&]() -> ULONG {
    DEC_TRACE << "SKF_DecryptUpdate, hKey = " << Ptr(hKey) << ", pbEncryptedData = " << Ptr(pbEncryptedData)
              << ", ulEncryptedLen = " << Dec(ulEncryptedLen) << ", pbData = " << Ptr(pbData)
              << ", pulDataLen = " << Ptr(pulDataLen);
    // The plaintext length written back is not traced; only the result is.
    return Exit("SKF_DecryptUpdate",
                CMgrCipher::DecryptUpdate(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen));
  });
}

SKF_EXPORT ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbPlainText, ULONG* pulPlainTextLen) {
  return qk::SkfGuard([&]() -> ULONG {
    DEC_TRACE << "SKF_DecryptFinal, hKey = " << Ptr(hKey) << ", pbPlainText = " << Ptr(pbPlainText)
              << ", pulPlainTextLen = " << Ptr(pulPlainTextLen);
    // The final call takes no ciphertext, only the output buffer and its length pointer.
    return Exit("SKF_DecryptFinal", CMgrCipher::DecryptFinal(hKey, pbPlainText, pulPlainTextLen));
  });
}

}  // extern "C"
