// SKF application, PIN and data-file functions.
//
// Trace form of this unit: the entry record is the function name, a comma, then each
// argument as ", name = value"; the exit record is the function name, " exit, ulRet = " and
// the result in decimal. PINs are never written: PIN arguments appear as pointers.
#include <skf.h>

#include "CMgrApplication.h"
#include "CMgrDevice.h"
#include "SkfGuard.h"
#include "SkfInternal.h"
#include "SkfTrace.h"

namespace {
// Unit name handed to QK_TRACE by every trace statement in this file, through APP_TRACE.
constexpr char kUnit[] = "tokenh_lib/SKF_AppMgr.cpp";
}  // namespace

// Every trace statement below goes through this macro, so the unit name is supplied in one place;
// each statement writes one record in the form set out at the head of the file.
#define APP_TRACE QK_TRACE(kUnit)

using qk::trace::Dec;
using qk::trace::Out;
using qk::trace::Ptr;
using qk::trace::Text;

namespace {

// Writes the exit record and hands ulRet back unchanged, so a function can trace and return in one
// expression; for example Exit("SKF_DeleteFile", 0) writes "SKF_DeleteFile exit, ulRet = 0" and
// returns 0. Functions that must show an output value write their own exit record instead.
ULONG Exit(const char* function, ULONG ulRet) {
  APP_TRACE << function << " exit, ulRet = " << Dec(ulRet);
  return ulRet;
}

}  // namespace

extern "C" {

// Creation and opening are two manager calls in a row; only the application name is traced, never
// the PINs, retry counts or file rights.
SKF_EXPORT ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                       DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                       DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                       HAPPLICATION* phApplication) {
  // Each exported function runs its whole body as a lambda passed to qk::SkfGuard and returns the
  // ULONG that comes back.
  return qk::SkfGuard([&]() -> ULONG {
    APP_TRACE << "SKF_CreateApplication, hDev = " << Ptr(hDev) << ", szName = " << Text(szAppName);
    ULONG ulRet = CMgrDevice::CreateApp(hDev, szAppName, szAdminPin, dwAdminPinRetryCount,
                                        szUserPin, dwUserPinRetryCount, dwCreateFileRights);
    // A failed create returns its code at once: the open is not tried, phApplication is not
    // touched here and no exit record is written.
    if (ulRet != SAR_OK) return ulRet;
    // The last argument is 1 here and 0 in SKF_OpenApplication; a failed open also returns without
    // an exit record, after the application has been created.
    ulRet = CMgrDevice::OpenApp(hDev, szAppName, phApplication, 1);
    if (ulRet != SAR_OK) return ulRet;
    return Exit("SKF_CreateApplication", ulRet);
  });
}

SKF_EXPORT ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  return qk::SkfGuard([&]() -> ULONG {
    APP_TRACE << "SKF_EnumApplication, hDev = " << Ptr(hDev);
    // The name buffer and size pointer are not traced; the records hold only the device handle and
    // the manager's result.
    return Exit("SKF_EnumApplication", CMgrDevice::EnumApp(hDev, szAppName, pulSize));
  });
}

SKF_EXPORT ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
  return qk::SkfGuard([&]() -> ULONG {
    APP_TRACE << "SKF_DeleteApplication, hDev = " << Ptr(hDev) << ", szName = " << Text(szAppName);
    // The name goes straight to the device manager; its result is traced and returned unchanged.
    return Exit("SKF_DeleteApplication", CMgrDevice::DeleteApp(hDev, szAppName));
  });
}

SKF_EXPORT ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
  return qk::SkfGuard([&]() -> ULONG {
    APP_TRACE << "SKF_OpenApplication, hDev = " << Ptr(hDev) << ", szName = " << Text(szAppName);
    // Passes 0 as the last argument, where the open inside SKF_CreateApplication passes 1.
    const ULONG ulRet = CMgrDevice::OpenApp(hDev, szAppName, phApplication, 0);
    // Writes its own exit record rather than calling Exit, so that the handle written through
    // phApplication can follow the result.
    APP_TRACE << "SKF_OpenApplication exit, ulRet = " << Dec(ulRet)
              << Out<HAPPLICATION>(", *phApplication = ", phApplication);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
  return qk::SkfGuard([&]() -> ULONG {
    APP_TRACE << "SKF_CloseApplication, hApplication = " << Ptr(hApplication);
    // Closing goes through the application manager by the application handle alone; no device
    // handle is needed.
    return Exit("SKF_CloseApplication", CMgrApplication::CloseApp(hApplication));
  });
}

SKF_EXPORT ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPIN,
                               LPSTR szNewPIN, ULONG* pulRetryCount) {
  return qk::SkfGuard([&]() -> ULONG {
    // The PIN type is written in decimal and both PINs only as pointers; the retry count written
    // back by the manager is not traced.
    APP_TRACE << "SKF_ChangePIN, hApplication = " << Ptr(hApplication)
              << ", ulPINType = " << Dec(ulPINType) << ", szOldPIN = " << Ptr(szOldPIN)
              << ", szNewPIN = " << Ptr(szNewPIN) << ", pulRetryCount = " << Ptr(pulRetryCount);
    return Exit("SKF_ChangePIN", CMgrApplication::ChangePIN(hApplication, ulPINType, szOldPIN,
                                                            szNewPIN, pulRetryCount));
  });
}

SKF_EXPORT ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                                ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
  return qk::SkfGuard([&]() -> ULONG {
    // All three outputs are traced only as addresses on entry; the values the manager writes to
    // them do not appear in the exit record.
    APP_TRACE << "SKF_GetPINInfo, hApplication = " << Ptr(hApplication)
              << ", ulPINType = " << Dec(ulPINType) << ", pulMaxRetryCount = " << Ptr(pulMaxRetryCount)
              << ", pulRemainRetryCount = " << Ptr(pulRemainRetryCount)
              << ", pbDefaultPin = " << Ptr(pbDefaultPin);
    return Exit("SKF_GetPINInfo",
                CMgrApplication::GetPINInfo(hApplication, ulPINType, pulMaxRetryCount,
                                            pulRemainRetryCount, pbDefaultPin));
  });
}

SKF_EXPORT ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                               ULONG* pulRetryCount) {
  return qk::SkfGuard([&]() -> ULONG {
    // The PIN itself never reaches the trace: only where it lies.
    APP_TRACE << "SKF_VerifyPIN, hApplication = " << Ptr(hApplication)
              << ", ulPINType = " << Dec(ulPINType) << ", szPIN = " << Ptr(szPIN)
              << ", pulRetryCount = " << Ptr(pulRetryCount);
    // pulRetryCount is passed on as it stands; what it receives comes from
    // CMgrApplication::VerifyPIN and is not traced.
    return Exit("SKF_VerifyPIN",
                CMgrApplication::VerifyPIN(hApplication, ulPINType, szPIN, pulRetryCount));
  });
}

SKF_EXPORT ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                                ULONG* pulRetryCount) {
  return qk::SkfGuard([&]() -> ULONG {
    // Unblocking takes no PIN type: the admin PIN and the new user PIN are both traced as pointers
    // only.
    APP_TRACE << "SKF_UnblockPIN, hApplication = " << Ptr(hApplication)
              << ", szAdminPIN = " << Ptr(szAdminPIN) << ", szNewUserPIN = " << Ptr(szNewUserPIN)
              << ", pulRetryCount = " << Ptr(pulRetryCount);
    return Exit("SKF_UnblockPIN", CMgrApplication::UnblockPIN(hApplication, szAdminPIN,
                                                              szNewUserPIN, pulRetryCount));
  });
}

SKF_EXPORT ULONG SKF_ClearSecureState(HAPPLICATION hApplication) {
  return qk::SkfGuard([&]() -> ULONG {
    APP_TRACE << "SKF_ClearSecureState, hApplication = " << Ptr(hApplication);
    return Exit("SKF_ClearSecureState", CMgrApplication::ClearSecureState(hApplication));
  });
}

SKF_EXPORT ULONG SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                                ULONG ulReadRights, ULONG ulWriteRights) {
  return qk::SkfGuard([&]() -> ULONG {
    // The name is traced as text, the size and both rights in decimal.
    APP_TRACE << "SKF_CreateFile, hApplication = " << Ptr(hApplication)
              << ", szFileName = " << Text(szFileName) << ", ulFileSize = " << Dec(ulFileSize)
              << ", ulReadRights = " << Dec(ulReadRights) << ", ulWriteRights = " << Dec(ulWriteRights);
    return Exit("SKF_CreateFile", CMgrApplication::FileCreate(hApplication, szFileName, ulFileSize,
                                                              ulReadRights, ulWriteRights));
  });
}

SKF_EXPORT ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
  return qk::SkfGuard([&]() -> ULONG {
    APP_TRACE << "SKF_DeleteFile, hApplication = " << Ptr(hApplication)
              << ", szFileName = " << Text(szFileName);
    return Exit("SKF_DeleteFile", CMgrApplication::FileDelete(hApplication, szFileName));
  });
}

SKF_EXPORT ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
  return qk::SkfGuard([&]() -> ULONG {
    // szFileList is traced by its address rather than as text.
    APP_TRACE << "SKF_EnumFiles, hApplication = " << Ptr(hApplication)
              << ", szFileList = " << Ptr(szFileList) << ", pulSize = " << Ptr(pulSize);
    const ULONG ulRet = CMgrApplication::FileEnum(hApplication, szFileList, pulSize);
    // The exit record adds the size the manager left in *pulSize.
    APP_TRACE << "SKF_EnumFiles exit, ulRet = " << Dec(ulRet) << Out<ULONG>(", *pulSize = ", pulSize);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                                 FILEATTRIBUTE* pFileInfo) {
  return qk::SkfGuard([&]() -> ULONG {
    APP_TRACE << "SKF_GetFileInfo, hApplication = " << Ptr(hApplication)
              << ", szFileName = " << Text(szFileName) << ", pFileInfo = " << Ptr(pFileInfo);
    return Exit("SKF_GetFileInfo", CMgrApplication::FileGetInfo(hApplication, szFileName, pFileInfo));
  });
}

SKF_EXPORT ULONG SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                              ULONG ulSize, BYTE* pbOutData, ULONG* pulOutLen) {
  return qk::SkfGuard([&]() -> ULONG {
    // The entry record shows where the data will go but never the file contents.
    APP_TRACE << "SKF_ReadFile, hApplication = " << Ptr(hApplication)
              << ", szFileName = " << Text(szFileName) << ", ulOffset = " << Dec(ulOffset)
              << ", ulSize = " << Dec(ulSize) << ", pbOutData = " << Ptr(pbOutData)
              << ", pulOutLen = " << Ptr(pulOutLen);
    const ULONG ulRet =
        CMgrApplication::FileRead(hApplication, szFileName, ulOffset, ulSize, pbOutData, pulOutLen);
    // The exit record adds the length written to *pulOutLen; the bytes read are not traced.
    APP_TRACE << "SKF_ReadFile exit, ulRet = " << Dec(ulRet) << Out<ULONG>(", *pulOutLen = ", pulOutLen);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                               BYTE* pbData, ULONG ulSize) {
  return qk::SkfGuard([&]() -> ULONG {
    // The data is traced by address and length only.
    APP_TRACE << "SKF_WriteFile, hApplication = " << Ptr(hApplication)
              << ", szFileName = " << Text(szFileName) << ", ulOffset = " << Dec(ulOffset)
              << ", pbData = " << Ptr(pbData) << ", ulSize = " << Dec(ulSize);
    return Exit("SKF_WriteFile",
                CMgrApplication::FileWrite(hApplication, szFileName, ulOffset, pbData, ulSize));
  });
}

}  // extern "C"

// Defined after the extern "C" block and without SKF_EXPORT, so it keeps C++ linkage; it returns
// the manager's result as it is.
ULONG SKF_GetSecureState(HAPPLICATION hApplication) {
  return qk::SkfGuard([&]() -> ULONG {
    APP_TRACE << "SKF_GetSecureState, hApplication = " << Ptr(hApplication);
    return Exit("SKF_GetSecureState", CMgrApplication::GetSecureState(hApplication));
  });
}
