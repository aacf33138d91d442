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

  ULONG _SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
  ULONG _SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState);

 private:
  CSKFModule() = default;
  ~CSKFModule() = default;
  CSKFModule(const CSKFModule&) = delete;
  CSKFModule& operator=(const CSKFModule&) = delete;

  // Double-checked creation: an atomic pointer so that the unlocked first check is race-free.
  static std::atomic<CSKFModule*> s_Instance;
  static std::mutex s_csSkfModule;
};
