// The GUI's one access point to the SKF functions: a lazily created singleton whose methods
// forward one to one, with the same parameters and result, to the functions of skf.h.
#pragma once

#include <atomic>
#include <mutex>

#include "skf.h"

class CSKFModule {
 public:
  static CSKFModule* Instance();
  static void DeleteInsatnce();

  ULONG _SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent);
  ULONG _SKF_CancelWaitForDevEvent();
  ULONG _SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
  ULONG _SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev);
  ULONG _SKF_DisConnectDev(DEVHANDLE hDev);
  ULONG _SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState);
  ULONG _SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel);
  ULONG _SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo);
  ULONG _SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPIN, LPSTR szNewPIN,
                       ULONG* pulRetryCount);
  ULONG _SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount);
  ULONG _SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                        ULONG* pulRemainRetryCount, BOOL* pbDefaultPin);
  ULONG _SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
  ULONG _SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication);
  ULONG _SKF_CloseApplication(HAPPLICATION hApplication);
  ULONG _SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                           HCONTAINER* phContainer);
  ULONG _SKF_CloseContainer(HCONTAINER hContainer);
  ULONG _SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize);
  ULONG _SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                               ULONG* pulCertLen);
  ULONG _SKF_ExportCACertificate(HCONTAINER hContainer, BYTE* pbCert, ULONG* pulCertLen);

 private:
  CSKFModule() = default;
  ~CSKFModule() = default;
  CSKFModule(const CSKFModule&) = delete;
  CSKFModule& operator=(const CSKFModule&) = delete;

  // Double-checked creation: an atomic pointer so that the unlocked first check is race-free.
  static std::atomic<CSKFModule*> s_Instance;
  static std::mutex s_csSkfModule;
};
