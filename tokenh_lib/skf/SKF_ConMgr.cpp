// SKF container and certificate functions.
//
// Trace form of this unit: the entry record is the function name, a comma, then each
// argument as ", name = value"; the exit record is the function name, ", exit, ulRet = " and
// the result in decimal. Flags are written as one raw byte.
#include <skf.h>

#include "CMgrApplication.h"
#include "CMgrContainer.h"
#include "SkfGuard.h"
#include "SkfTrace.h"

namespace {
// Unit name handed to QK_TRACE by every trace statement in this file, through CON_TRACE.
constexpr char kUnit[] = "tokenh_lib/SKF_ConMgr.cpp";
}  // namespace

// One macro for all trace statements, so the unit name is given in one place.
#define CON_TRACE QK_TRACE(kUnit)

using qk::trace::Byte;
using qk::trace::Dec;
using qk::trace::Out;
using qk::trace::Ptr;
using qk::trace::Text;

namespace {

// Writes the exit record and returns ulRet unchanged; unlike the application unit, a comma follows
// the function name, so Exit("SKF_CloseContainer", 0) writes "SKF_CloseContainer, exit, ulRet =
// 0".
ULONG Exit(const char* function, ULONG ulRet) {
  CON_TRACE << function << ", exit, ulRet = " << Dec(ulRet);
  return ulRet;
}

// The pair or certificate a flag selects: a BOOL is TRUE whenever it is not zero, so every
// non-zero flag is the signature one (1) and only 0 the exchange one. The CA certificate is
// reached through its own functions alone.
unsigned int Selector(BOOL bSignFlag) { return bSignFlag != 0 ? 1 : 0; }

// All bits set, a value Selector never yields, so the CA certificate takes the same
// ImportCertificate and ExportCertificate calls as the pair certificates without sharing their
// selectors.
constexpr unsigned int kCASelector = 0xFFFFFFFF;

}  // namespace

extern "C" {

SKF_EXPORT ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                     HCONTAINER* phContainer) {
  // Each exported function runs its body as a lambda passed to qk::SkfGuard and returns what that
  // gives back.
  return qk::SkfGuard([&]() -> ULONG {
    CON_TRACE << "SKF_CreateContainer, hApplication = " << Ptr(hApplication)
              << ", szContainerName = " << Text(szContainerName) << ", phContainer = " << Ptr(phContainer);
    // Creation and opening are a single manager call that is handed phContainer; the entry record
    // shows only the pointer, not the handle written to it.
    return Exit("SKF_CreateContainer",
                CMgrApplication::ContainerCreateAndOpen(hApplication, szContainerName, phContainer));
  });
}

// Deletion is by application handle and container name; no container handle is needed.
SKF_EXPORT ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
  return qk::SkfGuard([&]() -> ULONG {
    CON_TRACE << "SKF_DeleteContainer, hApplication = " << Ptr(hApplication)
              << ", szContainerName = " << Text(szContainerName);
    return Exit("SKF_DeleteContainer", CMgrApplication::ContainerDelete(hApplication, szContainerName));
  });
}

// Opening needs the application handle and the container name; the handle written through
// phContainer is not traced.
SKF_EXPORT ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                   HCONTAINER* phContainer) {
  return qk::SkfGuard([&]() -> ULONG {
    CON_TRACE << "SKF_OpenContainer, hApplication = " << Ptr(hApplication)
              << ", szContainerName = " << Text(szContainerName) << ", phContainer = " << Ptr(phContainer);
    return Exit("SKF_OpenContainer",
                CMgrApplication::ContainerOpen(hApplication, szContainerName, phContainer, 0));
  });
}

SKF_EXPORT ULONG SKF_CloseContainer(HCONTAINER hContainer) {
  return qk::SkfGuard([&]() -> ULONG {
    CON_TRACE << "SKF_CloseContainer, hContainer = " << Ptr(hContainer);
    // Closing needs only the container handle and goes to the container manager, while creation,
    // opening, deletion and enumeration go through the application manager.
    return Exit("SKF_CloseContainer", CMgrContainer::CloseContainer(hContainer));
  });
}

SKF_EXPORT ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
  return qk::SkfGuard([&]() -> ULONG {
    // szContainerName is traced as an address, not as text, as in the other enumeration functions.
    CON_TRACE << "SKF_EnumContainer, hApplication = " << Ptr(hApplication)
              << ", szContainerName = " << Ptr(szContainerName) << ", pulSize = " << Ptr(pulSize);
    const ULONG ulRet = CMgrApplication::ContainerEnum(hApplication, szContainerName, pulSize);
    // Writes its own exit record so the size left in *pulSize follows the result.
    CON_TRACE << "SKF_EnumContainer, exit, ulRet = " << Dec(ulRet) << Out<ULONG>(", *pulSize = ", pulSize);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
  return qk::SkfGuard([&]() -> ULONG {
    CON_TRACE << "SKF_GetContainerType, hContainer = " << Ptr(hContainer)
              << ", pulContainerType = " << Ptr(pulContainerType);
    const ULONG ulRet = CMgrContainer::GetContainerType(hContainer, pulContainerType);
    // The exit record adds the type the manager wrote through pulContainerType.
    CON_TRACE << "SKF_GetContainerType, exit, ulRet = " << Dec(ulRet)
              << Out<ULONG>(", *pulContainerType = ", pulContainerType);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                       ULONG ulCertLen) {
  return qk::SkfGuard([&]() -> ULONG {
    CON_TRACE << "SKF_ImportCertificate, hContainer = " << Ptr(hContainer)
              << ", bSignFlag = " << Byte(bSignFlag) << ", pbCert = " << Ptr(pbCert)
              << ", ulCertLen = " << Dec(ulCertLen);
    // The flag becomes a selector before the call: bSignFlag 0 gives 0, and 1 or any other
    // non-zero value, say 2, gives 1.
    return Exit("SKF_ImportCertificate",
                CMgrContainer::ImportCertificate(hContainer, Selector(bSignFlag), pbCert, ulCertLen));
  });
}

SKF_EXPORT ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                       ULONG* pulCertLen) {
  return qk::SkfGuard([&]() -> ULONG {
    // The flag is traced as one raw byte, the buffer and length pointer only as addresses; the
    // exported length is not in the exit record.
    CON_TRACE << "SKF_ExportCertificate, hContainer = " << Ptr(hContainer)
              << ", bSignFlag = " << Byte(bSignFlag) << ", pbCert = " << Ptr(pbCert)
              << ", pulCertLen = " << Ptr(pulCertLen);
    return Exit("SKF_ExportCertificate",
                CMgrContainer::ExportCertificate(hContainer, Selector(bSignFlag), pbCert, pulCertLen));
  });
}

SKF_EXPORT ULONG SKF_ImportCACertificate(HCONTAINER hContainer, BYTE* pbCert, ULONG ulCertLen) {
  return qk::SkfGuard([&]() -> ULONG {
    CON_TRACE << "SKF_ImportCACertificate, hContainer = " << Ptr(hContainer)
              << ", pbCert = " << Ptr(pbCert) << ", ulCertLen = " << Dec(ulCertLen);
    // No flag argument: the CA certificate is always addressed with kCASelector.
    return Exit("SKF_ImportCACertificate",
                CMgrContainer::ImportCertificate(hContainer, kCASelector, pbCert, ulCertLen));
  });
}

SKF_EXPORT ULONG SKF_ExportCACertificate(HCONTAINER hContainer, BYTE* pbCert, ULONG* pulCertLen) {
  return qk::SkfGuard([&]() -> ULONG {
    CON_TRACE << "SKF_ExportCACertificate, hContainer = " << Ptr(hContainer)
              << ", pbCert = " << Ptr(pbCert) << ", pulCertLen = " << Ptr(pulCertLen);
    // Same export call as SKF_ExportCertificate, with kCASelector in place of a flag selector.
    return Exit("SKF_ExportCACertificate",
                CMgrContainer::ExportCertificate(hContainer, kCASelector, pbCert, pulCertLen));
  });
}

SKF_EXPORT ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                     ULONG* pulBlobLen) {
  return qk::SkfGuard([&]() -> ULONG {
    CON_TRACE << "SKF_ExportPublicKey, hContainer = " << Ptr(hContainer)
              << ", bSignFlag = " << Byte(bSignFlag) << ", pbBlob = " << Ptr(pbBlob)
              << ", pulBlobLen = " << Ptr(pulBlobLen);
    // The flag picks the signature or exchange pair through Selector, as for certificates.
    return Exit("SKF_ExportPublicKey",
                CMgrContainer::ExportPublicKey(hContainer, Selector(bSignFlag), pbBlob, pulBlobLen));
  });
}

SKF_EXPORT ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgID, BYTE* pbWrapedData, ULONG ulWrapedLen,
                                      HANDLE* phKey) {
  return qk::SkfGuard([&]() -> ULONG {
    // The algorithm identifier is traced in decimal and the wrapped key only by address and
    // length; the handle written through phKey is not traced.
    CON_TRACE << "SKF_ImportSessionKey, hContainer = " << Ptr(hContainer) << ", ulAlgID = " << Dec(ulAlgID)
              << ", pbWrapedData = " << Ptr(pbWrapedData) << ", ulWrapedLen = " << Dec(ulWrapedLen)
              << ", phKey = " << Ptr(phKey);
    return Exit("SKF_ImportSessionKey",
                CMgrContainer::ImportSessionKey(hContainer, ulAlgID, pbWrapedData, ulWrapedLen, phKey));
  });
}

// Key blobs in the clear. The import of a private key writes its records under the name
// "SKF_ImportPrivateKey".
SKF_EXPORT ULONG SKF_ImportPrivateKey1(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                       ULONG ulBlobLen) {
  return qk::SkfGuard([&]() -> ULONG {
    CON_TRACE << "SKF_ImportPrivateKey, hContainer = " << Ptr(hContainer)
              << ", bSignFlag = " << Byte(bSignFlag) << ", pbBlob = " << Ptr(pbBlob)
              << ", ulBlobLen = " << Dec(ulBlobLen);
    // The flag goes through Selector like the certificate functions; the blob itself is traced by
    // address and length only.
    return Exit("SKF_ImportPrivateKey",
                CMgrContainer::ImportPrivateKey1(hContainer, Selector(bSignFlag), pbBlob, ulBlobLen));
  });
}

SKF_EXPORT ULONG SKF_ExportPrivateKey1(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                       ULONG* pulBlobLen) {
  return qk::SkfGuard([&]() -> ULONG {
    CON_TRACE << "SKF_ExportPrivateKey1, hContainer = " << Ptr(hContainer)
              << ", bSignFlag = " << Byte(bSignFlag) << ", pbBlob = " << Ptr(pbBlob)
              << ", ulBlobLen = " << Ptr(pulBlobLen);
    // Returns through Exit, so the blob length written back is not traced.
    return Exit("SKF_ExportPrivateKey1",
                CMgrContainer::ExportPrivateKey1(hContainer, Selector(bSignFlag), pbBlob, pulBlobLen));
  });
}

SKF_EXPORT ULONG SKF_ImportPublicKey1(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                      ULONG ulBlobLen) {
  return qk::SkfGuard([&]() -> ULONG {
    CON_TRACE << "SKF_ImportPublicKey1, hContainer = " << Ptr(hContainer)
              << ", bSignFlag = " << Byte(bSignFlag) << ", pbBlob = " << Ptr(pbBlob)
              << ", ulBlobLen = " << Dec(ulBlobLen);
    // Same selector mapping as the other key blob functions.
    return Exit("SKF_ImportPublicKey1",
                CMgrContainer::ImportPublicKey1(hContainer, Selector(bSignFlag), pbBlob, ulBlobLen));
  });
}

SKF_EXPORT ULONG SKF_ExportPublicKey1(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                      ULONG* pulBlobLen) {
  return qk::SkfGuard([&]() -> ULONG {
    CON_TRACE << "SKF_ExportPublicKey1, hContainer = " << Ptr(hContainer)
              << ", bSignFlag = " << Byte(bSignFlag) << ", pbBlob = " << Ptr(pbBlob)
              << ", ulBlobLen = " << Ptr(pulBlobLen);
    // Like SKF_ExportPublicKey but through ExportPublicKey1; the returned blob length is not
    // traced.
    return Exit("SKF_ExportPublicKey1",
                CMgrContainer::ExportPublicKey1(hContainer, Selector(bSignFlag), pbBlob, pulBlobLen));
  });
}

}  // extern "C"
