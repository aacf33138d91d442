// SKF device functions.
#include <libDeviceProtocol.h>
#include <skf.h>

#include <cstring>
#include <mutex>

#include "SkfGuard.h"
#include "SkfInternal.h"
#include "SkfTrace.h"

namespace {

constexpr char kUnit[] = "tokenh_lib/SKF_DevMgr.cpp";
std::mutex g_deviceConfigMutex;

}  // namespace

#define DEV_TRACE QK_TRACE(kUnit)

using qk::trace::Byte;
using qk::trace::Hex;
using qk::trace::Out;
using qk::trace::Ptr;
using qk::trace::Text;

std::atomic<int32_t> g_nDevLockFlag{0};
std::string g_deviceConfig;

std::string GetDeviceConfig() {
  std::lock_guard<std::mutex> lock(g_deviceConfigMutex);
  return g_deviceConfig;
}

void SetDeviceConfig(const std::string& config) {
  std::lock_guard<std::mutex> lock(g_deviceConfigMutex);
  g_deviceConfig = config;
}

extern "C" {

SKF_EXPORT ULONG SKF_ConfigDev(LPSTR szConfig) {
  return qk::SkfGuard([&]() -> ULONG {
    if (szConfig == nullptr) return SAR_INVALIDPARAMERR;
    SetDeviceConfig(szConfig);
    return SAR_OK;
  });
}

SKF_EXPORT ULONG SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
  return qk::SkfGuard([&]() -> ULONG {
    if (szDevName == nullptr || pulDevState == nullptr) return SAR_INVALIDPARAMERR;
    DEV_TRACE << "SKF_GetDevState szDevName = " << Text(szDevName)
              << ", pulDevState = " << Ptr(pulDevState);
    *pulDevState = checkdevMass2(szDevName) != 0 ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
    const ULONG ulRet = SAR_OK;
    DEV_TRACE << "SKF_GetDevState exit ulRet = " << Hex(ulRet) << ", pulDevState = " << *pulDevState;
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
  return qk::SkfGuard([&]() -> ULONG {
    DEV_TRACE << "SKF_EnumDev, bPresent = " << Byte(bPresent) << ", szNameList = " << Ptr(szNameList)
              << ", pulSize = " << Ptr(pulSize) << Out<ULONG>(", *pulSize = ", pulSize);
    if (pulSize == nullptr) return SAR_INVALIDPARAMERR;

    ULONG ulRet;
    const std::string config = GetDeviceConfig();
    if (config.empty()) {
      ulRet = static_cast<ULONG>(sg_enum(szNameList, pulSize));
    } else {
      const std::vector<char> list = qk::BuildNameList({config});
      ulRet = qk::SkfCopyOut(list.data(), list.size(), szNameList, pulSize);
    }
    DEV_TRACE << "SKF_EnumDev exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

}  // extern "C"
