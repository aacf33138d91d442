#include "cskfmodule.h"

std::atomic<CSKFModule*> CSKFModule::s_Instance{nullptr};
std::mutex CSKFModule::s_csSkfModule;

CSKFModule* CSKFModule::Instance() {
  CSKFModule* instance = s_Instance.load(std::memory_order_acquire);
  if (instance == nullptr) {
    std::lock_guard<std::mutex> lock(s_csSkfModule);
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
  delete s_Instance.exchange(nullptr, std::memory_order_acq_rel);
}

ULONG CSKFModule::_SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
  return SKF_EnumDev(bPresent, szNameList, pulSize);
}

ULONG CSKFModule::_SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
  return SKF_GetDevState(szDevName, pulDevState);
}
