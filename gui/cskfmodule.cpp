/*
 * Lazily creates one shared CSKFModule and forwards each method to the SKF function of the same
 * name, with arguments and result unchanged. Instance builds the object on first use under
 * s_csSkfModule with a double check. DeleteInsatnce destroys it, and a later Instance builds a new
 * one. The wrappers keep no state, so callers follow the SKF calling rules themselves, such as
 * sizing an EnumDev list with a null buffer first.
 */
#include "cskfmodule.h"

// Null until the first Instance call and again after DeleteInsatnce; it is written only while
// s_csSkfModule is held.
std::atomic<CSKFModule*> CSKFModule::s_Instance{nullptr};
std::mutex CSKFModule::s_csSkfModule;

CSKFModule* CSKFModule::Instance() {
  // Fast path without the lock: this acquire pairs with the release store below, so a non-null
  // pointer seen here points to a fully constructed object.
  CSKFModule* instance = s_Instance.load(std::memory_order_acquire);
  if (instance == nullptr) {
    std::lock_guard<std::mutex> lock(s_csSkfModule);
    // Re-read under the lock because another thread may have created the instance after the first
    // load; relaxed is enough because the mutex orders this read after that thread's store.
    instance = s_Instance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
      instance = new CSKFModule();
      s_Instance.store(instance, std::memory_order_release);
    }
  }
  return instance;
}

void CSKFModule::DeleteInsatnce() {
  std::lock_guard<std::mutex> lock(s_csSkfModule);
  // Swapping in null under the same mutex as creation means two concurrent calls delete the object
  // only once; with no instance this deletes null and does nothing.
  delete s_Instance.exchange(nullptr, std::memory_order_acq_rel);
}

ULONG CSKFModule::_SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
  return SKF_WaitForDevEvent(szDevName, pulDevNameLen, pulEvent);
}

ULONG CSKFModule::_SKF_CancelWaitForDevEvent() { return SKF_CancelWaitForDevEvent(); }

ULONG CSKFModule::_SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
  return SKF_EnumDev(bPresent, szNameList, pulSize);
}

ULONG CSKFModule::_SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  return SKF_ConnectDev(szName, phDev);
}

ULONG CSKFModule::_SKF_DisConnectDev(DEVHANDLE hDev) { return SKF_DisConnectDev(hDev); }

ULONG CSKFModule::_SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel) {
  return SKF_SetLabel(hDev, szLabel);
}

ULONG CSKFModule::_SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  return SKF_GetDevInfo(hDev, pDevInfo);
}

ULONG CSKFModule::_SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
  return SKF_GetDevState(szDevName, pulDevState);
}

ULONG CSKFModule::_SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPIN,
                                 LPSTR szNewPIN, ULONG* pulRetryCount) {
  return SKF_ChangePIN(hApplication, ulPINType, szOldPIN, szNewPIN, pulRetryCount);
}

ULONG CSKFModule::_SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                                 ULONG* pulRetryCount) {
  return SKF_VerifyPIN(hApplication, ulPINType, szPIN, pulRetryCount);
}

ULONG CSKFModule::_SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType,
                                  ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,
                                  BOOL* pbDefaultPin) {
  return SKF_GetPINInfo(hApplication, ulPINType, pulMaxRetryCount, pulRemainRetryCount,
                        pbDefaultPin);
}

ULONG CSKFModule::_SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  return SKF_EnumApplication(hDev, szAppName, pulSize);
}

ULONG CSKFModule::_SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName,
                                       HAPPLICATION* phApplication) {
  return SKF_OpenApplication(hDev, szAppName, phApplication);
}

ULONG CSKFModule::_SKF_CloseApplication(HAPPLICATION hApplication) {
  return SKF_CloseApplication(hApplication);
}

ULONG CSKFModule::_SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                     HCONTAINER* phContainer) {
  return SKF_OpenContainer(hApplication, szContainerName, phContainer);
}

ULONG CSKFModule::_SKF_CloseContainer(HCONTAINER hContainer) {
  return SKF_CloseContainer(hContainer);
}

ULONG CSKFModule::_SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                     ULONG* pulSize) {
  return SKF_EnumContainer(hApplication, szContainerName, pulSize);
}

ULONG CSKFModule::_SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                         ULONG* pulCertLen) {
  return SKF_ExportCertificate(hContainer, bSignFlag, pbCert, pulCertLen);
}

ULONG CSKFModule::_SKF_ExportCACertificate(HCONTAINER hContainer, BYTE* pbCert,
                                           ULONG* pulCertLen) {
  return SKF_ExportCACertificate(hContainer, pbCert, pulCertLen);
}
