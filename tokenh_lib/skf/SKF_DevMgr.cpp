// SKF device functions.
#include <libDeviceProtocol.h>
#include <skf.h>

#include <cstring>
#include <mutex>

#include "CMgrDevice.h"
#include "CUKeyBase.h"
#include "FactoryUKey.h"
#include "SkfGuard.h"
#include "SkfInternal.h"
#include "SkfTrace.h"

namespace {

// The name buffer the hot-plug watch fills; the caller gets a copy of the name without terminator.
constexpr size_t kEventNameSize = 128;
// The local name buffer in SKF_WaitForDevEvent is sized by kEventNameSize; if
// SG_DEVEVENT_NAME_SIZE changes, the build stops here instead of the watch writing into a buffer
// of the old size.
static_assert(kEventNameSize == SG_DEVEVENT_NAME_SIZE, "the watch fills a buffer of this size");

// Unit name given to QK_TRACE, directly or through DEV_TRACE.
constexpr char kUnit[] = "tokenh_lib/SKF_DevMgr.cpp";

// Every family can be connected once the SKF functions are loaded.
[[maybe_unused]] const bool kFamiliesInstalled = FactoryUKey::Install();
// Serialises GetDeviceConfig and SetDeviceConfig so a read never sees a half-written string.
std::mutex g_deviceConfigMutex;
// Longest serial number SKF_GetDevSerailNumber copies out; with its terminator the caller's buffer
// needs up to 33 bytes.
constexpr size_t kSerialMax = 32;

}  // namespace

#define DEV_TRACE QK_TRACE(kUnit)

using qk::trace::Byte;
using qk::trace::Dec;
using qk::trace::Hex;
using qk::trace::Out;
using qk::trace::Ptr;
using qk::trace::Text;

// Process-wide, not per device: SKF_LockDev sets it to 1 whatever the lock call returns,
// SKF_UnlockDev and a successful SKF_ConnectDev set it to 0, and while it is non-zero
// SKF_DisConnectDev returns SAR_FAIL without releasing the device.
std::atomic<int32_t> g_nDevLockFlag{0};
// A device name set by SKF_ConfigDev; while it is empty SKF_EnumDev lists devices through sg_enum,
// otherwise it lists this one name.
std::string g_deviceConfig;

// Returns a copy taken under the lock, so the caller can use it after the lock is released.
std::string GetDeviceConfig() {
  std::lock_guard<std::mutex> lock(g_deviceConfigMutex);
  return g_deviceConfig;
}

void SetDeviceConfig(const std::string& config) {
  std::lock_guard<std::mutex> lock(g_deviceConfigMutex);
  g_deviceConfig = config;
}

extern "C" {

// The watch reports a name length in len; that many bytes are copied out with no terminator added,
// so the caller must rely on *pulDevNameLen. For example a 3-byte name with *pulDevNameLen of 64
// copies 3 bytes and sets it to 3.
SKF_EXPORT ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
  return qk::SkfGuard([&]() -> ULONG {
    QK_TRACE(kUnit) << "SKF_WaitForDevEvent ";
    // A null argument returns before the watch is created and without any exit record.
    if (szDevName == nullptr || pulDevNameLen == nullptr || pulEvent == nullptr)
      return SAR_INVALIDPARAMERR;
    CSkfDevEvent watch;
    watch.Init();
    char name[kEventNameSize];
    // Zeroed so that bytes beyond what the watch writes are 0.
    std::memset(name, 0, sizeof name);
    unsigned int len = 0;
    const ULONG ulRet = static_cast<ULONG>(watch.WaitForDevEvent(name, &len, pulEvent));
    // The length check comes before the copy: a buffer too small gets SAR_INDATALENERR, nothing
    // copied and *pulDevNameLen left as it was; otherwise the copy happens whatever the watch
    // returned.
    if (*pulDevNameLen < len) return SAR_INDATALENERR;
    std::memcpy(szDevName, name, len);
    *pulDevNameLen = len;
    QK_TRACE(kUnit) << "SKF_WaitForDevEvent exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_CancelWaitForDevEvent(void) {
  return qk::SkfGuard([&]() -> ULONG {
    QK_TRACE(kUnit) << "SKF_CancelWaitForDevEvent ";
    CSkfDevEvent watch;
    // Cancels through a watch object of its own and passes its result on.
    const ULONG ulRet = static_cast<ULONG>(watch.CancelWaitForDevEvent());
    QK_TRACE(kUnit) << "SKF_CancelWaitForDevEvent exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

// Any string is stored as given; an empty one clears the setting, so SKF_EnumDev goes back to
// sg_enum. Nothing is traced.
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
    // Once both pointers are set the result is SAR_OK whether or not the device is found; a
    // non-zero checkdevMass2 result gives DEV_PRESENT_STATE, zero gives DEV_ABSENT_STATE.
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
    // The setting is copied once, so a concurrent SKF_ConfigDev cannot change it between the test
    // and its use.
    const std::string config = GetDeviceConfig();
    if (config.empty()) {
      ulRet = static_cast<ULONG>(sg_enum(szNameList, pulSize));
    } else {
      // A one-entry list from the configured name, copied to the caller through SkfCopyOut with
      // the same szNameList and pulSize pair that sg_enum would take.
      const std::vector<char> list = qk::BuildNameList({config});
      ulRet = qk::SkfCopyOut(list.data(), list.size(), szNameList, pulSize);
    }
    DEV_TRACE << "SKF_EnumDev exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}


SKF_EXPORT ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  return qk::SkfGuard([&]() -> ULONG {
    DEV_TRACE << "SKF_ConnectDev szName = " << Text(szName) << ", phDev = " << Ptr(phDev)
              << Out<DEVHANDLE>(", *phDev = ", phDev);
    if (phDev == nullptr || szName == nullptr) return SAR_INVALIDPARAMERR;
    void* handle = nullptr;
    // The manager writes to a local handle; *phDev changes only on success, which also clears
    // g_nDevLockFlag.
    const ULONG ulRet = CMgrDevice::ConnectDev(szName, &handle);
    if (ulRet == SAR_OK) {
      *phDev = handle;
      g_nDevLockFlag = 0;
    }
    DEV_TRACE << "SKF_ConnectDev exit ulRet = " << Hex(ulRet) << ", *phDev = " << Ptr(*phDev);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
  return qk::SkfGuard([&]() -> ULONG {
    DEV_TRACE << "SKF_DisconnectDev hDev = " << Ptr(hDev);
    CDeviceHold device(hDev);
    // If the hold built from hDev tests false, SAR_INVALIDHANDLEERR is returned before the lock
    // flag is looked at.
    if (!device) return SAR_INVALIDHANDLEERR;
    ULONG ulRet = SAR_OK;
    if (g_nDevLockFlag != 0) {
      ulRet = SAR_FAIL;
    } else {
      device->Release();
    }
    DEV_TRACE << "SKF_DisconnectDev exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel) {
  return qk::SkfGuard([&]() -> ULONG {
    DEV_TRACE << "SKF_SetLabel hDev = " << Ptr(hDev) << ", szLabel " << Text(szLabel);
    const ULONG ulRet = CMgrDevice::WriteLabel(hDev, szLabel);
    DEV_TRACE << "SKF_SetLabel exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  return qk::SkfGuard([&]() -> ULONG {
    DEV_TRACE << "SKF_GetDevInfo hDev = " << Ptr(hDev) << ", pDevInfo = " << Ptr(pDevInfo);
    const ULONG ulRet = CMgrDevice::GetDeviceInfo(hDev, pDevInfo);
    DEV_TRACE << "SKF_GetDevInfo exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) {
  return qk::SkfGuard([&]() -> ULONG {
    DEV_TRACE << "SKF_LockDev hDev = " << Ptr(hDev) << ", ulTimeOut = " << Dec(ulTimeOut);
    CDeviceHold device(hDev);
    if (!device) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = device->lock(ulTimeOut);
    // g_nDevLockFlag becomes 1 after this call whatever its result.
    g_nDevLockFlag = 1;
    DEV_TRACE << "SKF_LockDev exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_UnlockDev(DEVHANDLE hDev) {
  return qk::SkfGuard([&]() -> ULONG {
    DEV_TRACE << "SKF_UnlockDev hDev = " << Ptr(hDev);
    CDeviceHold device(hDev);
    if (!device) return SAR_INVALIDHANDLEERR;
    const ULONG ulRet = device->unlock();
    // g_nDevLockFlag is cleared whatever unlock returns.
    g_nDevLockFlag = 0;
    DEV_TRACE << "SKF_UnlockDev exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData,
                              ULONG* pulDataLen) {
  return qk::SkfGuard([&]() -> ULONG {
    // Only the handle is traced; command and response bytes are not.
    DEV_TRACE << "SKF_Transmit hDev = " << Ptr(hDev);
    const ULONG ulRet = CMgrDevice::Transmit(hDev, pbCommand, ulCommandLen, pbData, pulDataLen);
    DEV_TRACE << "SKF_Transmit exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

namespace {

// A raw 63Cx answer to device authentication: wrong data with x tries left, none left.
ULONG MapDevAuthResult(ULONG r) {
  // An exact 0x63C0 maps to SAR_PIN_LOCKED.
  if (r == 0x63C0) return SAR_PIN_LOCKED;
  // 0x63C1 to 0x63CF map to SAR_PIN_INCORRECT; the r <= 0xFFFF test keeps a wider value such as
  // 0x163C5, whose low 16 bits match, from being mapped. Everything else, SAR codes included,
  // passes through.
  if ((r & 0xFFF0) == 0x63C0 && r <= 0xFFFF) return SAR_PIN_INCORRECT;
  return r;
}

}  // namespace

SKF_EXPORT ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) {
  return qk::SkfGuard([&]() -> ULONG {
    DEV_TRACE << "SKF_DevAuth hDev = " << Ptr(hDev);
    const ULONG ulRet = MapDevAuthResult(CMgrDevice::DevAuth(hDev, pbAuthData, ulLen));
    DEV_TRACE << "SKF_DevAuth exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen) {
  return qk::SkfGuard([&]() -> ULONG {
    DEV_TRACE << "SKF_ChangeDevAuthKey hDev = " << Ptr(hDev);
    ULONG ulRet = MapDevAuthResult(CMgrDevice::ChangeDevAuthKey(hDev, pbKeyValue, ulKeyLen));
    // After mapping, SAR_USER_NOT_LOGGED_IN from the key change is reported as SAR_FAIL.
    if (ulRet == SAR_USER_NOT_LOGGED_IN) ulRet = SAR_FAIL;
    DEV_TRACE << "SKF_ChangeDevAuthKey exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

SKF_EXPORT ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
  return qk::SkfGuard([&]() -> ULONG {
    DEV_TRACE << "SKF_GenRandom hDev = " << Ptr(hDev);
    const ULONG ulRet = CMgrDevice::GenRandom(hDev, pbRandom, ulRandomLen);
    DEV_TRACE << "SKF_GenRandom exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

namespace {

using BlockOp = unsigned int (*)(void*, unsigned char*, unsigned char*, unsigned char*);

// The one-block ECB functions: entry record, the manager's operation, exit record.
ULONG EcbFunction(const char* name, BlockOp op, DEVHANDLE hDev, BYTE* pbKey, BYTE* pbInput,
                  BYTE* pbOutput) {
  // Shared by the six fixed-algorithm ECB functions: the name goes into both records and op is one
  // of CMgrDevice's block operations, called with the handle as its first argument.
  return qk::SkfGuard([&]() -> ULONG {
    DEV_TRACE << name << " hDev = " << Ptr(hDev);
    const ULONG ulRet = op(hDev, pbKey, pbInput, pbOutput);
    DEV_TRACE << name << " exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

}  // namespace

SKF_EXPORT ULONG SKF_SM1_Encrypt_ECB(DEVHANDLE hDev, BYTE* pbKey, BYTE* pbInput, BYTE* pbOutput) {
  // Block and key lengths are left to the manager operation; each wrapper only picks the name and
  // the operation.
  return EcbFunction("SKF_SM1_Encrypt_ECB", &CMgrDevice::SM1_ECB_Encrypt, hDev, pbKey, pbInput,
                     pbOutput);
}

SKF_EXPORT ULONG SKF_SM1_Decrypt_ECB(DEVHANDLE hDev, BYTE* pbKey, BYTE* pbInput, BYTE* pbOutput) {
  return EcbFunction("SKF_SM1_Decrypt_ECB", &CMgrDevice::SM1_ECB_Decrypt, hDev, pbKey, pbInput,
                     pbOutput);
}

SKF_EXPORT ULONG SKF_SM4_Encrypt_ECB(DEVHANDLE hDev, BYTE* pbKey, BYTE* pbInput, BYTE* pbOutput) {
  return EcbFunction("SKF_SM4_Encrypt_ECB", &CMgrDevice::SM4_ECB_Encrypt, hDev, pbKey, pbInput,
                     pbOutput);
}

SKF_EXPORT ULONG SKF_SM4_Decrypt_ECB(DEVHANDLE hDev, BYTE* pbKey, BYTE* pbInput, BYTE* pbOutput) {
  return EcbFunction("SKF_SM4_Decrypt_ECB", &CMgrDevice::SM4_ECB_Decrypt, hDev, pbKey, pbInput,
                     pbOutput);
}

SKF_EXPORT ULONG SKF_SSF33_Encrypt_ECB(DEVHANDLE hDev, BYTE* pbKey, BYTE* pbInput, BYTE* pbOutput) {
  return EcbFunction("SKF_SSF33_Encrypt_ECB", &CMgrDevice::SSF33_ECB_Encrypt, hDev, pbKey,
                     pbInput, pbOutput);
}

SKF_EXPORT ULONG SKF_SSF33_Decrypt_ECB(DEVHANDLE hDev, BYTE* pbKey, BYTE* pbInput, BYTE* pbOutput) {
  return EcbFunction("SKF_SSF33_Decrypt_ECB", &CMgrDevice::SSF33_ECB_Decrypt, hDev, pbKey,
                     pbInput, pbOutput);
}

SKF_EXPORT ULONG SKF_SymmECB(DEVHANDLE hDev, ULONG ulAlgID, BOOL bEncrypt, BYTE* pbKey,
                             BYTE* pbInput, BYTE* pbOutput) {
  return qk::SkfGuard([&]() -> ULONG {
    DEV_TRACE << "SKF_SymmECB hDev = " << Ptr(hDev);
    // The BOOL is turned into a bool: any non-zero bEncrypt becomes true, 0 becomes false.
    const ULONG ulRet = CMgrDevice::SymmECB(hDev, ulAlgID, bEncrypt != 0, pbKey, pbInput, pbOutput);
    DEV_TRACE << "SKF_SymmECB exit ulRet = " << Hex(ulRet);
    return ulRet;
  });
}

}  // extern "C"

// Defined outside the extern "C" block and without SKF_EXPORT, so it keeps C++ linkage; the handle
// is checked before szSerial.
ULONG SKF_GetDevSerailNumber(DEVHANDLE hDev, LPSTR szSerial) {
  return qk::SkfGuard([&]() -> ULONG {
    CDeviceHold ukey(hDev);
    if (!ukey) return SAR_INVALIDHANDLEERR;
    if (szSerial == nullptr) return SAR_INVALIDPARAMERR;
    std::string serial = ukey->GetSerailNumber();
    // The serial number field of the device information holds 32 characters.
    if (serial.size() > kSerialMax) serial.resize(kSerialMax);
    // Copies size plus one bytes so the terminator goes too: a 40-character serial ends as its
    // first 32 characters and a 0, 33 bytes in all.
    std::memcpy(szSerial, serial.c_str(), serial.size() + 1);
    return SAR_OK;
  });
}
