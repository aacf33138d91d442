// SKF digest functions.
//
// Trace form of this unit: the entry record is the function name, a comma, then each
// argument as ", name = value"; the exit record is the function name, ", exit, ulRet = " and
// the result in decimal.
#include <skf.h>

#include "CMgrDigest.h"
#include "SkfGuard.h"
#include "SkfTrace.h"

namespace {
// Unit name that DIGEST_TRACE hands to QK_TRACE, so every trace record written from this file is
// tagged with it.
constexpr char kUnit[] = "tokenh_lib/SKF_DigestMgr.cpp";
}  // namespace

#define DIGEST_TRACE QK_TRACE(kUnit)

using qk::trace::Dec;
using qk::trace::Ptr;

namespace {

// Writes the exit record and returns ulRet unchanged. That lets each entry point wrap its manager
// call as return Exit(name, call) and still trace the result.
ULONG Exit(const char* function, ULONG ulRet) {
  DIGEST_TRACE << function << ", exit, ulRet = " << Dec(ulRet);
  return ulRet;
}

}  // namespace

extern "C" {

// Opens a hash handle in *phHash for the calls below. pPubKey, pucID and ulIDLen are forwarded as
// given, with no check here, so CMgrDigest::DigestInit alone decides what a null key or a zero ID
// length means.
SKF_EXPORT ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, unsigned char* pucID,
                                ULONG ulIDLen, HANDLE* phHash) {
  return qk::SkfGuard([&]() -> ULONG {
    DIGEST_TRACE << "SKF_DigestInit, hDev = " << Ptr(hDev) << ", ulAlgID = " << Dec(ulAlgID)
                 << ", pPubKey = " << Ptr(pPubKey) << ", pucID = " << Ptr(pucID) << ", ulIDLen = " << Dec(ulIDLen)
                 << ", phHash = " << Ptr(phHash);
    return Exit("SKF_DigestInit", CMgrDigest::DigestInit(hDev, ulAlgID, pPubKey, pucID, ulIDLen, phHash));
  });
}

SKF_EXPORT ULONG SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen) {
  return qk::SkfGuard([&]() -> ULONG {
    DIGEST_TRACE << "SKF_Digest, hHash = " << Ptr(hHash) << ", pbData = " << Ptr(pbData)
                 << ", ulDataLen = " << Dec(ulDataLen) << ", pbHashData = " << Ptr(pbHashData)
                 << ", pulHashLen = " << Ptr(pulHashLen);
    // One-shot digest on a handle from SKF_DigestInit. The incremental route is SKF_DigestUpdate,
    // repeated as needed, followed by SKF_DigestFinal on the same handle.
    return Exit("SKF_Digest", CMgrDigest::Do(hHash, pbData, ulDataLen, pbHashData, pulHashLen));
  });
}

SKF_EXPORT ULONG SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
  return qk::SkfGuard([&]() -> ULONG {
    DIGEST_TRACE << "SKF_DigestUpdate, hHash = " << Ptr(hHash) << ", pbData = " << Ptr(pbData)
                 << ", ulDataLen = " << Dec(ulDataLen);
    // Feeds one more block into the running hash. Nothing is written back to the caller, so only
    // the return code reports failure.
    return Exit("SKF_DigestUpdate", CMgrDigest::DoUpdate(hHash, pbData, ulDataLen));
  });
}

SKF_EXPORT ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
  return qk::SkfGuard([&]() -> ULONG {
    DIGEST_TRACE << "SKF_DigestFinal, hHash = " << Ptr(hHash) << ", pHashData = " << Ptr(pHashData)
                 << ", pulHashLen = " << Ptr(pulHashLen);
    // The result length comes back through pulHashLen, and buffer sizing is left entirely to
    // CMgrDigest::DoFinal.
    return Exit("SKF_DigestFinal", CMgrDigest::DoFinal(hHash, pHashData, pulHashLen));
  });
}

}  // extern "C"
