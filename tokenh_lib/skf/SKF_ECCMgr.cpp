// SKF ECC (SM2) functions.
//
// Trace form of this unit: the entry record is the function name, then each argument as
// ", name = value" (SKF_ECCSignData writes its first argument without the comma); the exit
// record is the function name, ", exit, ulRet = " and the result in decimal. The exit record
// of SKF_ExtECCVerify is named "SKF_EtECCVerify".
#include <skf.h>

#include <cstddef>

#include "CMgrContainer.h"
#include "CMgrDevice.h"
#include "SkfGuard.h"
#include "SkfTrace.h"

namespace {
// Unit name that ECC_TRACE hands to QK_TRACE, so every trace record written from this file is
// tagged with it.
constexpr char kUnit[] = "tokenh_lib/SKF_ECCMgr.cpp";
}  // namespace

#define ECC_TRACE QK_TRACE(kUnit)

using qk::trace::Dec;
using qk::trace::Ptr;

namespace {

// Writes the exit record and returns ulRet unchanged, so each entry point can trace and return its
// result in one expression.
ULONG Exit(const char* function, ULONG ulRet) {
  ECC_TRACE << function << ", exit, ulRet = " << Dec(ulRet);
  return ulRet;
}

// Fixed key-type selectors for calls whose SKF signature has no ulKeyType: SKF_ECCSignData passes
// kSignPair (1) and SKF_ECCDecrypt passes kExchangePair (0). The SKF_SM2_ functions pass the
// caller's ulKeyType instead.
constexpr unsigned int kSignPair = 1;
constexpr unsigned int kExchangePair = 0;
// GM/T 0006 numbers the SM2 signature algorithm 0x00020200 (our header's SGD_SM2_2 value);
// clients written to it ask SKF_GenECCKeyPair for that, and get the SM2 signature pair.
constexpr ULONG kGmt0006Sm2Sign = 0x00020200;
// The key's status word for referenced data not found.
constexpr ULONG kSwNotFound = 0x6A93;

// Narrows a ULONG length to the int taken by the CMgrDevice Ext calls. Values above 0x7FFFFFFF
// would not fit, so they become -1 rather than wrapping: 0x80000000 gives -1, while 32 stays 32.
int Length(ULONG len) { return len > 0x7FFFFFFF ? -1 : static_cast<int>(len); }

}  // namespace

extern "C" {

SKF_EXPORT ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_GenECCKeyPair, hContainer = " << Ptr(hContainer) << ", ulAlgId = " << Dec(ulAlgId)
              << ", pBlob = " << Ptr(pBlob);
    // Only SGD_SM2_1 and the GM/T 0006 signature id pass this check; any other id is refused
    // before the container is touched.
    if (ulAlgId != SGD_SM2_1 && ulAlgId != kGmt0006Sm2Sign) return ULONG{SAR_INVALIDPARAMERR};
    // The algorithm is always passed on as SGD_SM2_1. For example, ulAlgId 0x00020200 passes the
    // check above and reaches ECCGenKeyPair as SGD_SM2_1, so both accepted ids generate the same
    // pair.
    return Exit("SKF_GenECCKeyPair", CMgrContainer::ECCGenKeyPair(hContainer, SGD_SM2_1, pBlob));
  });
}

SKF_EXPORT ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_ImportECCKeyPair, hContainer = " << Ptr(hContainer)
              << ", pEnvelopedKeyBlob = " << Ptr(pEnvelopedKeyBlob);
    ULONG r = CMgrContainer::ECCImportKeyPair(hContainer, pEnvelopedKeyBlob);
    // Only the status word 0x6A93 is translated into the SKF error code; every other result of
    // ECCImportKeyPair passes through unchanged.
    if (r == kSwNotFound) r = SAR_KEYNOTFOUNTERR;
    return Exit("SKF_ImportECCKeyPair", r);
  });
}

SKF_EXPORT ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                 PECCSIGNATUREBLOB pSignature) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_ECCSignData hContainer = " << Ptr(hContainer) << ", pbData = " << Ptr(pbData)
              << ", ulDataLen = " << Dec(ulDataLen) << ", pSignature = " << Ptr(pSignature);
    // Signs with the container's signature pair. ulDataLen goes on as a ULONG, unlike the Ext
    // functions, which narrow it through Length.
    return Exit("SKF_ECCSignData",
                CMgrContainer::ECCSignData(hContainer, kSignPair, pbData, ulDataLen, pSignature));
  });
}

SKF_EXPORT ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                               ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_ECCVerify, hDev = " << Ptr(hDev) << ", pECCPubKeyBlob = " << Ptr(pECCPubKeyBlob)
              << ", pbData = " << Ptr(pbData) << ", ulDataLen = " << Dec(ulDataLen)
              << ", pSignature = " << Ptr(pSignature);
    // Verifies against a public key blob supplied by the caller, not a container key. It makes the
    // same manager call as SKF_ExtECCVerify, so the two differ only in their trace records.
    return Exit("SKF_ECCVerify",
                CMgrDevice::ExtECCVerify(hDev, pECCPubKeyBlob, pbData, Length(ulDataLen), pSignature));
  });
}

SKF_EXPORT ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                   BYTE* pbPlainText, ULONG ulPlainTextLen,
                                   PECCCIPHERBLOB pCipherText) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_ExtECCEncrypt, hDev = " << Ptr(hDev) << ", pECCPubKeyBlob = " << Ptr(pECCPubKeyBlob)
              << ", pbPlainText = " << Ptr(pbPlainText) << ", ulPlainTextLen = " << Dec(ulPlainTextLen)
              << ", pbCipherText = " << Ptr(pCipherText);
    // The plain text length is narrowed through Length, so a length above 0x7FFFFFFF reaches
    // ExtECCEncrypt as -1.
    return Exit("SKF_ExtECCEncrypt", CMgrDevice::ExtECCEncrypt(hDev, pECCPubKeyBlob, pbPlainText,
                                                               Length(ulPlainTextLen), pCipherText));
  });
}

SKF_EXPORT ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                                   PECCCIPHERBLOB pCipherText, BYTE* pbPlainText,
                                   ULONG* pulPlainTextLen) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_ExtECCDecrypt, hDev = " << Ptr(hDev) << ", pECCPriKeyBlob = " << Ptr(pECCPriKeyBlob)
              << ", pbCipherText = " << Ptr(pCipherText) << ", pbPlainText = " << Ptr(pbPlainText)
              << ", pulPlainTextLen = " << Ptr(pulPlainTextLen);
    // The plain text is as long as the cipher text: the caller's buffer is checked first.
    if (pulPlainTextLen == nullptr || pCipherText == nullptr) return ULONG{SAR_INVALIDPARAMERR};
    // The CipherLen field of the caller's blob is taken as the plain text length. For example,
    // CipherLen 16 means the caller's buffer must hold 16 bytes.
    const ULONG need = pCipherText->CipherLen;
    ULONG r = SAR_OK;
    // When SkfSizeOnly returns true it has already set r, and the call ends here without
    // decrypting.
    if (qk::SkfSizeOnly(need, pbPlainText, pulPlainTextLen, &r)) return Exit("SKF_ExtECCDecrypt", r);
    r = CMgrDevice::ExtECCDecrypt(hDev, pECCPriKeyBlob, pCipherText, pbPlainText);
    // The length is written only on success; otherwise *pulPlainTextLen keeps the value it held
    // before ExtECCDecrypt ran.
    if (r == SAR_OK) *pulPlainTextLen = need;
    return Exit("SKF_ExtECCDecrypt", r);
  });
}

SKF_EXPORT ULONG SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                                ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_ExtECCSign, hDev = " << Ptr(hDev) << ", pECCPriKeyBlob = " << Ptr(pECCPriKeyBlob)
              << ", pbData = " << Ptr(pbData) << ", ulDataLen = " << Dec(ulDataLen)
              << ", pSignature = " << Ptr(pSignature);
    // Signs with a private key blob supplied by the caller rather than a container key; ulDataLen
    // is narrowed through Length.
    return Exit("SKF_ExtECCSign",
                CMgrDevice::ExtECCSign(hDev, pECCPriKeyBlob, pbData, Length(ulDataLen), pSignature));
  });
}

SKF_EXPORT ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                                  ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_ExtECCVerify, hDev = " << Ptr(hDev) << ", pECCPubKeyBlob = " << Ptr(pECCPubKeyBlob)
              << ", pbData = " << Ptr(pbData) << ", ulDataLen = " << Dec(ulDataLen)
              << ", pSignature = " << Ptr(pSignature);
    return Exit("SKF_EtECCVerify",
                CMgrDevice::ExtECCVerify(hDev, pECCPubKeyBlob, pbData, Length(ulDataLen), pSignature));
  });
}

SKF_EXPORT ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                         PECCCIPHERBLOB pData, HANDLE* phSessionKey) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_ECCExportSessionKey, hContainer = " << Ptr(hContainer) << ", ulAlgID = " << Dec(ulAlgID)
              << ", pPubKey = " << Ptr(pPubKey) << ", pData = " << Ptr(pData)
              << ", phSessionKey = " << Ptr(phSessionKey);
    // All arguments are forwarded unchanged; the new session key handle comes back through
    // phSessionKey.
    return Exit("SKF_ECCExportSessionKey",
                CMgrContainer::ECCExportSessionKey(hContainer, ulAlgID, pPubKey, pData, phSessionKey));
  });
}

SKF_EXPORT ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                                  ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                                  HANDLE* phAgreementHandle) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_GenerateAgreementDataWithECC, hContainer = " << Ptr(hContainer) << ", ulAlgId = "
              << Dec(ulAlgId) << ", pTempECCPubKeyBlob = " << Ptr(pTempECCPubKeyBlob) << ", pbID = " << Ptr(pbID)
              << ", ulIDLen = " << Dec(ulIDLen) << ", phAgreementHandle = " << Ptr(phAgreementHandle);
    // First step of the key agreement for the sponsor side. The handle left in *phAgreementHandle
    // is the one SKF_GenerateKeyWithECC takes.
    return Exit("SKF_GenerateAgreementDataWithECC",
                CMgrContainer::GenerateAgreementDataWithECC(hContainer, ulAlgId, pTempECCPubKeyBlob, pbID, ulIDLen,
                                                            phAgreementHandle));
  });
}

SKF_EXPORT ULONG SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                        ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                        HANDLE* phKeyHandle) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_GenerateKeyWithECC, hAgreementHandle = " << Ptr(hAgreementHandle)
              << ", pECCPubKeyBlob = " << Ptr(pECCPubKeyBlob) << ", pTempECCPubKeyBlob = " << Ptr(pTempECCPubKeyBlob)
              << ", pbID = " << Ptr(pbID) << ", ulIDLen = " << Dec(ulIDLen) << ", phKeyHandle = " << Ptr(phKeyHandle);
    // Second step: it takes the agreement handle from SKF_GenerateAgreementDataWithECC together
    // with the other side's keys and ID, and returns the agreed key in *phKeyHandle.
    return Exit("SKF_GenerateKeyWithECC",
                CMgrContainer::GenerateKeyWithECC(hAgreementHandle, pECCPubKeyBlob, pTempECCPubKeyBlob, pbID, ulIDLen,
                                                  phKeyHandle));
  });
}

SKF_EXPORT ULONG SKF_GenerateAgreementDataAndKeyWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                                        ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                        ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                        ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                                        ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen,
                                                        HANDLE* phKeyHandle) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_GenerateAgreementDataAndKeyWithECC, hContainer = " << Ptr(hContainer) << ", ulAlgId = "
              << Dec(ulAlgId) << ", pSponsorECCPubKeyBlob = " << Ptr(pSponsorECCPubKeyBlob)
              << ", pSponsorTempECCPubKeyBlob = " << Ptr(pSponsorTempECCPubKeyBlob)
              << ", pTempECCPubKeyBlob = " << Ptr(pTempECCPubKeyBlob) << ", pbID = " << Ptr(pbID)
              << ", ulIDLen = " << Dec(ulIDLen) << ", pbSponsorID = " << Ptr(pbSponsorID)
              << ", ulSponsorIDLen = " << Dec(ulSponsorIDLen) << ", phKeyHandle = " << Ptr(phKeyHandle);
    // Performs both agreement steps in one call, from the other side's data and the sponsor's
    // public keys and ID, returning only the key handle.
    return Exit("SKF_GenerateAgreementDataAndKeyWithECC",
                CMgrContainer::GenerateAgreementDataAndKeyWithECC(
                    hContainer, ulAlgId, pSponsorECCPubKeyBlob, pSponsorTempECCPubKeyBlob, pTempECCPubKeyBlob, pbID,
                    ulIDLen, pbSponsorID, ulSponsorIDLen, phKeyHandle));
  });
}

SKF_EXPORT ULONG SKF_ECCDecrypt(HCONTAINER hContainer, PECCCIPHERBLOB pCipherText,
                                BYTE* pbPlainText, ULONG* pulPlainTextLen) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_ECCDecrypt, hContainer = " << Ptr(hContainer) << ", pCipherText = " << Ptr(pCipherText)
              << ", pbPlainText = " << Ptr(pbPlainText) << ", pulPlainTextLen = " << Ptr(pulPlainTextLen);
    // Decrypts with the container's exchange pair. Length handling is left to ECCDecrypt, unlike
    // SKF_ExtECCDecrypt, which sizes the output itself from CipherLen.
    return Exit("SKF_ECCDecrypt", CMgrContainer::ECCDecrypt(hContainer, kExchangePair, pCipherText, pbPlainText,
                                                            pulPlainTextLen));
  });
}

SKF_EXPORT ULONG SKF_SM2_ImportPub(HCONTAINER hContainer, ULONG ulKeyType,
                                   ECCPUBLICKEYBLOB* pECCPubKeyBlob) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_SM2_ImportPub, hContainer = " << Ptr(hContainer) << ", ulKeyType = " << Dec(ulKeyType)
              << ", pECCPubKeyBlob = " << Ptr(pECCPubKeyBlob);
    // Imports the public key into the container pair that ulKeyType selects.
    return Exit("SKF_SM2_ImportPub", CMgrContainer::ImportEccPub(hContainer, ulKeyType, pECCPubKeyBlob));
  });
}

SKF_EXPORT ULONG SKF_SM2_ImportPrv(HCONTAINER hContainer, ULONG ulKeyType,
                                   ECCPRIVATEKEYBLOB* pECCPriKeyBlob) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_SM2_ImportPrv, hContainer = " << Ptr(hContainer) << ", ulKeyType = " << Dec(ulKeyType)
              << ", pECCPriKeyBlob = " << Ptr(pECCPriKeyBlob);
    // Imports the private key into the container pair that ulKeyType selects.
    return Exit("SKF_SM2_ImportPrv", CMgrContainer::ImportEccPrv(hContainer, ulKeyType, pECCPriKeyBlob));
  });
}

SKF_EXPORT ULONG SKF_SM2_Verify(HCONTAINER hContainer, ULONG ulKeyType, BYTE* pbData, ULONG ulDataLen,
                                PECCSIGNATUREBLOB pSignature) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_SM2_Verify, hContainer = " << Ptr(hContainer) << ", ulKeyType = " << Dec(ulKeyType)
              << ", pbData = " << Ptr(pbData) << ", ulDataLen = " << Dec(ulDataLen)
              << ", pSignature = " << Ptr(pSignature);
    // Verifies with the container key that ulKeyType selects; ulDataLen is not narrowed here.
    return Exit("SKF_SM2_Verify",
                CMgrContainer::ECCVerifyData(hContainer, ulKeyType, pbData, ulDataLen, pSignature));
  });
}

SKF_EXPORT ULONG SKF_SM2_Sign(HCONTAINER hContainer, ULONG ulKeyType, BYTE* pbData, ULONG ulDataLen,
                              PECCSIGNATUREBLOB pSignature) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_SM2_Sign, hContainer = " << Ptr(hContainer) << ", ulKeyType = " << Dec(ulKeyType)
              << ", pbData = " << Ptr(pbData) << ", ulDataLen = " << Dec(ulDataLen)
              << ", pSignature = " << Ptr(pSignature);
    // Makes the same manager call as SKF_ECCSignData but with the caller's ulKeyType, so a
    // ulKeyType of 1 gives the same call as SKF_ECCSignData.
    return Exit("SKF_SM2_Sign", CMgrContainer::ECCSignData(hContainer, ulKeyType, pbData, ulDataLen, pSignature));
  });
}

SKF_EXPORT ULONG SKF_SM2_Encrypt(HCONTAINER hContainer, ULONG ulKeyType, BYTE* pbPlainText,
                                 ULONG ulPlainLen, PECCCIPHERBLOB pCipherText) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_SM2_Encrypt, hContainer = " << Ptr(hContainer) << ", ulKeyType = " << Dec(ulKeyType)
              << ", pbPlainText = " << Ptr(pbPlainText) << ", ulPlainLen = " << Dec(ulPlainLen)
              << ", pCipherText = " << Ptr(pCipherText);
    // Encrypts with the public key of the pair that ulKeyType selects, passing the length through
    // unnarrowed.
    return Exit("SKF_SM2_Encrypt",
                CMgrContainer::ECCEncrypt(hContainer, ulKeyType, pbPlainText, ulPlainLen, pCipherText));
  });
}

SKF_EXPORT ULONG SKF_SM2_Decrypt(HCONTAINER hContainer, ULONG ulKeyType, PECCCIPHERBLOB pCipherText,
                                 BYTE* pbPlainText, ULONG* pulPlainLen) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_SM2_Decrypt, hContainer = " << Ptr(hContainer) << ", ulKeyType = " << Dec(ulKeyType)
              << ", pCipherText = " << Ptr(pCipherText) << ", pbPlainText = " << Ptr(pbPlainText)
              << ", pulPlainLen = " << Ptr(pulPlainLen);
    // Makes the same call as SKF_ECCDecrypt, but the pair comes from ulKeyType; a value of 0
    // matches SKF_ECCDecrypt.
    return Exit("SKF_SM2_Decrypt",
                CMgrContainer::ECCDecrypt(hContainer, ulKeyType, pCipherText, pbPlainText, pulPlainLen));
  });
}

SKF_EXPORT ULONG SKF_SM2_GenKeyPair(HCONTAINER hContainer, ULONG ulKeyType, ECCPUBLICKEYBLOB* pBlob) {
  return qk::SkfGuard([&]() -> ULONG {
    ECC_TRACE << "SKF_SM2_GenKeyPair, hContainer = " << Ptr(hContainer) << ", ulKeyType = " << Dec(ulKeyType)
              << ", pBlob = " << Ptr(pBlob);
    // Generates into the pair that ulKeyType selects, always with SGD_SM2_1 as the algorithm, so
    // no algorithm id from the caller is involved.
    return Exit("SKF_SM2_GenKeyPair", CMgrContainer::ECCGenKeyPair(hContainer, ulKeyType, SGD_SM2_1, pBlob));
  });
}

}  // extern "C"
