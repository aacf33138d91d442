// SKF RSA functions.
//
// Trace form of this unit: the entry record is the function name, a comma, then each
// argument as ", name = value"; the exit record is the function name, " exit, ulRet = " and
// the result in decimal.
#include <skf.h>


#include "CMgrContainer.h"
#include "CMgrDevice.h"
#include "SkfGuard.h"
#include "SkfInternal.h"
#include "SkfTrace.h"

namespace {
// Unit name that RSA_TRACE hands to QK_TRACE, so every trace record written from this file is
// tagged with it.
constexpr char kUnit[] = "tokenh_lib/SKF_RSAMgr.cpp";
}  // namespace

#define RSA_TRACE QK_TRACE(kUnit)

using qk::trace::Dec;
using qk::trace::Ptr;

namespace {

// Returns ulRet unchanged after tracing it, so each entry point can trace and return its result in
// one expression.
ULONG Exit(const char* function, ULONG ulRet) {
  RSA_TRACE << function << " exit, ulRet = " << Dec(ulRet);
  return ulRet;
}

// The selector of the _CON functions: 1 the signature pair, 0 the exchange pair.
constexpr unsigned int kSignPair = 1;
// Used by SKF_RSADecrypt, which always decrypts with the container's exchange pair.
constexpr unsigned int kExchangePair = 0;

}  // namespace

extern "C" {

SKF_EXPORT ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_GenExtRSAKey, hDev = " << Ptr(hDev) << ", ulBitsLen = " << Dec(ulBitsLen)
              << ", pBlob = " << Ptr(pBlob);
    // RSAGenerate fills both a public and a private blob. The public one is local scratch here, so
    // the caller receives only the private blob through pBlob.
    RSAPUBLICKEYBLOB pub;
    return Exit("SKF_GenExtRSAKey", CMgrDevice::RSAGenerate(hDev, ulBitsLen, &pub, pBlob));
  });
}

SKF_EXPORT ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_GenRSAKeyPair, hContainer = " << Ptr(hContainer)
              << ", ulBitsLen = " << Dec(ulBitsLen) << ", pBlob = " << Ptr(pBlob);
    // The key pair stays in the container; only its public blob comes back through pBlob.
    return Exit("SKF_GenRSAKeyPair", CMgrContainer::RSAGenKeyPair(hContainer, ulBitsLen, pBlob));
  });
}

SKF_EXPORT ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSysAlgId, BYTE* pbWrappedKey,
                                      ULONG ulWrappedKeyLen, BYTE* pbEncryptedData,
                                      ULONG ulEncryptedDataLen) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_ImportRSAKeyPair, hContainer = " << Ptr(hContainer)
              << ", ulSysAlgId = " << Dec(ulSysAlgId) << ", pbWrappedKey = " << Ptr(pbWrappedKey)
              << ", ulWrappedKeyLen = " << Dec(ulWrappedKeyLen)
              << ", pbEncryptedData = " << Ptr(pbEncryptedData)
              << ", ulEncryptedDataLen = " << Dec(ulEncryptedDataLen);
    // The wrapped key and the encrypted key data are forwarded as given, each with its own length.
    return Exit("SKF_ImportRSAKeyPair",
                CMgrContainer::RSAImportKeyPair(hContainer, ulSysAlgId, pbWrappedKey, ulWrappedKeyLen,
                                                pbEncryptedData, ulEncryptedDataLen));
  });
}

SKF_EXPORT ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                 BYTE* pbSignature, ULONG* pulSigLen) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_RSASignData, hContainer = " << Ptr(hContainer) << ", pbData = " << Ptr(pbData)
              << ", ulDataLen = " << Dec(ulDataLen) << ", pbSignature = " << Ptr(pbSignature)
              << ", pulSigLen = " << Ptr(pulSigLen);
    // Signs with the container's signature pair; the signature length is returned through
    // pulSigLen.
    return Exit("SKF_RSASignData", CMgrContainer::RSASignData(hContainer, kSignPair, pbData, ulDataLen,
                                                              pbSignature, pulSigLen));
  });
}

SKF_EXPORT ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData,
                               ULONG ulDataLen, BYTE* pbSignature, ULONG ulSigLen) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_RSAVerify, hDev = " << Ptr(hDev) << ", pRSAPubKeyBlob = " << Ptr(pRSAPubKeyBlob)
              << ", pbData = " << Ptr(pbData) << ", ulDataLen = " << Dec(ulDataLen)
              << ", pbSignature = " << Ptr(pbSignature) << ", ulSigLen = " << Dec(ulSigLen);
    // Verifies against a public key blob supplied by the caller, not a container key;
    // SKF_RSADevVerify is the container counterpart.
    return Exit("SKF_RSAVerify",
                CMgrDevice::ExtRSAVerify(hDev, pRSAPubKeyBlob, pbData, ulDataLen, pbSignature, ulSigLen));
  });
}

SKF_EXPORT ULONG SKF_RSAEncrypt_CON(HCONTAINER hContainer, ULONG ulKeyType, BYTE* pbInput,
                                    ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_RSAEncrypt_CON, hContainer = " << Ptr(hContainer) << ", ulKeyType = " << Dec(ulKeyType)
              << ", pbInput = " << Ptr(pbInput) << ", ulInputLen = " << Dec(ulInputLen)
              << ", pbOutput = " << Ptr(pbOutput) << ", pulOutputLen = " << Ptr(pulOutputLen);
    // Encrypts with the container pair that ulKeyType selects; the output size comes back through
    // pulOutputLen.
    return Exit("SKF_RSAEncrypt_CON", CMgrContainer::RSAEncrypt(hContainer, ulKeyType, pbInput, ulInputLen,
                                                                pbOutput, pulOutputLen));
  });
}

SKF_EXPORT ULONG SKF_RSADecrypt_CON(HCONTAINER hContainer, ULONG ulKeyType, BYTE* pbInput,
                                    ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_RSADecrypt_CON, hContainer = " << Ptr(hContainer) << ", ulKeyType = " << Dec(ulKeyType)
              << ", pbInput = " << Ptr(pbInput) << ", ulInputLen = " << Dec(ulInputLen)
              << ", pbOutput = " << Ptr(pbOutput) << ", pulOutputLen = " << Ptr(pulOutputLen);
    // Makes the same call shape as SKF_RSAEncrypt_CON, but decrypts with the container pair that
    // ulKeyType selects.
    return Exit("SKF_RSADecrypt_CON", CMgrContainer::RSADecrypt(hContainer, ulKeyType, pbInput, ulInputLen,
                                                                pbOutput, pulOutputLen));
  });
}

SKF_EXPORT ULONG SKF_RSADecrypt(HCONTAINER hContainer, BYTE* pbCipherText, ULONG ulCipherTextLen,
                                BYTE* pbPlainText, ULONG* pulPlainTextLen) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_RSADecrypt, hContainer = " << Ptr(hContainer) << ", pbCipherText = " << Ptr(pbCipherText)
              << ", ulCipherTextLen = " << Dec(ulCipherTextLen) << ", pbPlainText = " << Ptr(pbPlainText)
              << ", pulPlainTextLen = " << Ptr(pulPlainTextLen);
    // A null length pointer is refused with SAR_INVALIDPARAMERR before the container is touched.
    if (pulPlainTextLen == nullptr) return ULONG{SAR_INVALIDPARAMERR};
    // PKCS#1 decryption with the container's exchange pair.
    const ULONG r = CMgrContainer::RSADecryptPKCS1(hContainer, kExchangePair, pbCipherText, ulCipherTextLen,
                                                   pbPlainText, pulPlainTextLen);
    if (r != SAR_OK && r != SAR_BUFFER_TOO_SMALL) return r;
    return Exit("SKF_RSADecrypt", r);
  });
}

SKF_EXPORT ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, RSAPUBLICKEYBLOB* pPubKey,
                                         BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_RSAExportSessionKey, hContainer = " << Ptr(hContainer) << ", ulAlgID = " << Dec(ulAlgID)
              << ", pPubKey = " << Ptr(pPubKey) << ", pbData = " << Ptr(pbData)
              << ", pulDataLen = " << Ptr(pulDataLen) << ", phSessionKey = " << Ptr(phSessionKey);
    const ULONG r = CMgrContainer::RSAExportSessionKey(hContainer, ulAlgID, pPubKey, pbData, pulDataLen, phSessionKey);
    // The exit record adds *phSessionKey whenever phSessionKey is non-null, whatever r is. On a
    // failed call it shows whatever the caller's variable held at that point.
    if (phSessionKey != nullptr)
      RSA_TRACE << "SKF_RSAExportSessionKey exit, ulRet = " << Dec(r) << ", *phSessionKey = " << Ptr(*phSessionKey);
    else
      RSA_TRACE << "SKF_RSAExportSessionKey exit, ulRet = " << Dec(r);
    return r;
  });
}

SKF_EXPORT ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob,
                                           BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                           ULONG* pulOutputLen) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_ExtRSAPriKeyOperation, hDev = " << Ptr(hDev) << ", pRSAPriKeyBlob = " << Ptr(pRSAPriKeyBlob)
              << ", pbInput = " << Ptr(pbInput) << ", ulInputLen = " << Dec(ulInputLen)
              << ", pbOutput = " << Ptr(pbOutput) << ", pulOutputLen = " << Ptr(pulOutputLen);
    // Runs a raw private key operation with a key blob supplied by the caller, on the device
    // rather than in a container.
    return Exit("SKF_ExtRSAPriKeyOperation",
                CMgrDevice::ExtRSAPriKeyOperation(hDev, pRSAPriKeyBlob, pbInput, ulInputLen, pbOutput,
                                                  pulOutputLen));
  });
}

SKF_EXPORT ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob,
                                           BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                           ULONG* pulOutputLen) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_ExtRSAPubKeyOperation, hDev = " << Ptr(hDev) << ", pRSAPubKeyBlob = " << Ptr(pRSAPubKeyBlob)
              << ", pbInput = " << Ptr(pbInput) << ", ulInputLen = " << Dec(ulInputLen)
              << ", pbOutput = " << Ptr(pbOutput) << ", pulOutputLen = " << Ptr(pulOutputLen);
    // Runs a raw public key operation with a key blob supplied by the caller; the output length
    // comes back through pulOutputLen.
    return Exit("SKF_ExtRSAPubKeyOperation",
                CMgrDevice::ExtRSAPubKeyOperation(hDev, pRSAPubKeyBlob, pbInput, ulInputLen, pbOutput,
                                                  pulOutputLen));
  });
}

SKF_EXPORT ULONG SKF_RSAImportPrvKeyBlob(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_RSAImportPrvKeyBlob, hContainer = " << Ptr(hContainer) << ", pbData = " << Ptr(pbData)
              << ", ulDataLen = " << Dec(ulDataLen);
    // The blob is read whole: a shorter buffer is refused.
    const bool whole = pbData != nullptr && ulDataLen >= sizeof(RSAPRIVATEKEYBLOB);
    // The blob goes into the signature pair; neither blob import here offers an exchange-pair
    // variant.
    return Exit("SKF_RSAImportPrvKeyBlob",
                CMgrContainer::RSAImportPrv(hContainer, kSignPair,
                                            whole ? reinterpret_cast<RSAPRIVATEKEYBLOB*>(pbData) : nullptr));
  });
}

SKF_EXPORT ULONG SKF_RSAImportPubKeyBlob(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_RSAImportPubKeyBlob, hContainer = " << Ptr(hContainer) << ", pbData = " << Ptr(pbData)
              << ", ulDataLen = " << Dec(ulDataLen);
    // Same rule as the private import: a null buffer, or a ulDataLen even one byte below
    // sizeof(RSAPUBLICKEYBLOB), sends nullptr on, so RSAImportPub decides the error.
    const bool whole = pbData != nullptr && ulDataLen >= sizeof(RSAPUBLICKEYBLOB);
    // Only the struct-sized prefix is read through the cast; any bytes beyond it are not passed
    // on.
    return Exit("SKF_RSAImportPubKeyBlob",
                CMgrContainer::RSAImportPub(hContainer, kSignPair,
                                            whole ? reinterpret_cast<RSAPUBLICKEYBLOB*>(pbData) : nullptr));
  });
}

}  // extern "C"

// Internal functions, outside the exported set.

ULONG SKF_GenRSAKeyPairEx(HCONTAINER hContainer, ULONG ulKeyType, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
  // Has C++ linkage and generates into the pair that the caller's ulKeyType selects, unlike
  // SKF_GenRSAKeyPair, which takes no key type.
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_GenRSAKeyPairEx, hContainer = " << Ptr(hContainer) << ", ulKeyType = " << Dec(ulKeyType)
              << ", ulBitsLen = " << Dec(ulBitsLen) << ", pBlob = " << Ptr(pBlob);
    return Exit("SKF_GenRSAKeyPairEx", CMgrContainer::RSAGenKeyPair(hContainer, ulKeyType, ulBitsLen, pBlob));
  });
}

ULONG SKF_RSADevVerify(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG ulSigLen) {
  return qk::SkfGuard([&]() -> ULONG {
    RSA_TRACE << "SKF_RSADevVerify, hContainer = " << Ptr(hContainer) << ", pbData = " << Ptr(pbData)
              << ", ulDataLen = " << Dec(ulDataLen) << ", pbSignature = " << Ptr(pbSignature)
              << ", ulSigLen = " << Dec(ulSigLen);
    // Verifies with the container's signature pair, where SKF_RSAVerify uses a public key blob
    // supplied by the caller.
    return Exit("SKF_RSADevVerify",
                CMgrContainer::RSAVerify(hContainer, kSignPair, pbData, ulDataLen, pbSignature, ulSigLen));
  });
}
