// Slots and tokens: one slot per application of each attached key, following keys plugged and
// pulled; token information and PIN flags; the mechanisms a token offers.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "module.h"

namespace kp11 {

namespace {

std::vector<std::string> AttachedKeys() {
  ULONG size = 0;
  if (SKF_EnumDev(TRUE, nullptr, &size) != SAR_OK || size == 0) return {};
  // Two zero bytes beyond the reported size keep the name list ending in zeros even when the
  // second call fills every byte it was promised.
  std::vector<char> list(size + 2, '\0');
  if (SKF_EnumDev(TRUE, list.data(), &size) != SAR_OK) return {};
  return NameList(list);
}

// Gives up a device's slots: releases the SKF handles (the key may be gone already: the calls
// just fail then) and records the event. Sessions stay until closed and answer
// CKR_DEVICE_REMOVED.
void DropDevice(const std::string& name) {
  State& st = St();
  auto dev = st.devices.find(name);
  if (dev == st.devices.end()) return;
  DEVHANDLE handle = nullptr;
  // Every token of one key shares the same DEVHANDLE, so the handle is taken from any token found
  // and the device is disconnected only once, after all its applications are closed.
  for (CK_SLOT_ID slot : dev->second) {
    auto it = st.tokens.find(slot);
    if (it == st.tokens.end()) continue;
    Token* t = it->second.get();
    handle = t->dev;
    CloseObjects(t);
    if (t->app != nullptr) SKF_CloseApplication(t->app);
    Wipe(&t->so_pin);
    st.tokens.erase(it);
    // Each dropped slot is queued as an event, so C_WaitForSlotEvent reports the removal.
    st.events.push_back(slot);
  }
  // When none of the listed slots had a token, no handle was seen and nothing is disconnected; the
  // device entry is still erased.
  if (handle != nullptr) SKF_DisConnectDev(handle);
  st.devices.erase(dev);
}

// Connects a newly attached key and makes a slot for each of its applications.
void AddDevice(const std::string& name) {
  State& st = St();
  // A mutable copy, because SKF_ConnectDev takes a non-const name.
  std::string n = name;
  DEVHANDLE dev = nullptr;
  if (SKF_ConnectDev(&n[0], &dev) != SAR_OK) return;  // not usable now; tried again later
  DEVINFO info{};
  ULONG size = 0;
  std::vector<std::string> apps;
  // If the device info or the application list cannot be read, apps stays empty and the key is
  // disconnected below without a devices entry.
  if (SKF_GetDevInfo(dev, &info) == SAR_OK && SKF_EnumApplication(dev, nullptr, &size) == SAR_OK) {
    std::vector<char> list(size + 2, '\0');
    if (SKF_EnumApplication(dev, list.data(), &size) == SAR_OK) apps = NameList(list);
  }
  std::vector<CK_SLOT_ID> slots;
  for (std::string app_name : apps) {
    HAPPLICATION app = nullptr;
    if (SKF_OpenApplication(dev, &app_name[0], &app) != SAR_OK) continue;
    auto token = std::make_unique<Token>();
    // Slot IDs come from a running counter and are not reused here: a key with two applications
    // might get slots 5 and 6, and after being pulled and plugged in again, 7 and 8.
    token->id = st.next_slot++;
    token->device = name;
    token->app_name = app_name;
    token->dev = dev;
    token->app = app;
    token->info = info;
    slots.push_back(token->id);
    st.events.push_back(token->id);
    st.tokens[token->id] = std::move(token);
  }
  // With no application opened, the key is not recorded in devices, so the next RefreshSlots tries
  // it again.
  if (slots.empty()) {
    SKF_DisConnectDev(dev);
    return;
  }
  st.devices[name] = slots;
}

}  // namespace

// A key counts as gone when enumeration no longer lists it or when any of its tokens is marked
// removed. Gone keys are dropped before attached ones are added, so a key marked removed but still
// listed is dropped and reconnected with new slot IDs in the same call.
void RefreshSlots() {
  State& st = St();
  const std::vector<std::string> attached = AttachedKeys();
  std::vector<std::string> gone;
  for (const auto& dev : st.devices) {
    bool removed = std::find(attached.begin(), attached.end(), dev.first) == attached.end();
    for (CK_SLOT_ID slot : dev.second) {
      auto it = st.tokens.find(slot);
      if (it != st.tokens.end() && it->second->removed) removed = true;
    }
    if (removed) gone.push_back(dev.first);
  }
  // Names are collected first because DropDevice erases from st.devices, which the loop above is
  // iterating.
  for (const std::string& name : gone) DropDevice(name);
  for (const std::string& name : attached)
    if (st.devices.count(name) == 0) AddDevice(name);
}

// Tokens marked removed stay in the map until RefreshSlots drops them; until then their slot
// answers as unknown.
Token* FindToken(CK_SLOT_ID slot) {
  auto it = St().tokens.find(slot);
  if (it == St().tokens.end() || it->second->removed) return nullptr;
  return it->second.get();
}

bool CheckRemoved(Token* token) {
  if (token->removed) return true;
  std::string name = token->device;
  // The starting value counts only when the call returns SAR_OK; a failing call is taken as the
  // key being absent.
  ULONG state = DEV_PRESENT_STATE;
  if (SKF_GetDevState(&name[0], &state) == SAR_OK && state == DEV_PRESENT_STATE) return false;
  // Every application of that key goes with it.
  for (auto& entry : St().tokens)
    if (entry.second->device == token->device) entry.second->removed = true;
  return true;
}

// Unlisted SKF codes become CKR_DEVICE_REMOVED only if a token is given and its key is found
// absent. In that case CheckRemoved also marks every token of that key removed. Without a token,
// unlisted codes are CKR_DEVICE_ERROR.
CK_RV MapSkf(ULONG sar, Token* token) {
  switch (sar) {
    case SAR_OK:
      return CKR_OK;
    case SAR_PIN_INCORRECT:
      return CKR_PIN_INCORRECT;
    case SAR_PIN_LOCKED:
      return CKR_PIN_LOCKED;
    case SAR_PIN_LEN_RANGE:
    case QK_ERR_PIN_LENGTH:
      return CKR_PIN_LEN_RANGE;
    case SAR_PIN_INVALID:
    case QK_ERR_PIN_MISSING:
      return CKR_PIN_INVALID;
    case SAR_USER_NOT_LOGGED_IN:
      return CKR_USER_NOT_LOGGED_IN;
    case SAR_INDATALENERR:
      return CKR_DATA_LEN_RANGE;
    case SAR_INDATAERR:
      return CKR_DATA_INVALID;
    case SAR_RSADECERR:
    case SAR_DECRYPTPADERR:
      return CKR_ENCRYPTED_DATA_INVALID;
    case SAR_MEMORYERR:
      return CKR_HOST_MEMORY;
    case SAR_BUFFER_TOO_SMALL:
      return CKR_BUFFER_TOO_SMALL;
    default:
      return token != nullptr && CheckRemoved(token) ? CKR_DEVICE_REMOVED : CKR_DEVICE_ERROR;
  }
}

namespace {
bool HasKey(const Token& token, CK_KEY_TYPE type) {
  // Only private keys count, and only among objects already loaded into the token; MechanismToken
  // loads them when the key states no algorithms.
  for (const Object& o : token.objects)
    if (o.cls == CKO_PRIVATE_KEY && o.key.type == type) return true;
  return false;
}
}  // namespace

std::vector<CK_MECHANISM_TYPE> Mechanisms(const Token& token) {
  // What the key says it can do; a key that states nothing is judged by the keys it holds.
  const ULONG cap = token.info.AlgAsymCap;
  // RSA needs any bit of SGD_RSA, while each SM2 test masks with its constant and requires all of
  // that constant's bits to be set.
  const bool rsa = cap != 0 ? (cap & SGD_RSA) != 0 : HasKey(token, CKK_RSA);
  const bool sm2_sign = cap != 0 ? (cap & SGD_SM2_1) == SGD_SM2_1 : HasKey(token, CKK_EC);
  const bool sm2_dec = cap != 0 ? (cap & SGD_SM2_3) == SGD_SM2_3 : HasKey(token, CKK_EC);
  std::vector<CK_MECHANISM_TYPE> list;
  if (rsa) {
    list.insert(list.end(), {CKM_RSA_PKCS, CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS,
                             CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS});
  }
  if (sm2_sign) list.insert(list.end(), {CKM_KARVEL_SM2, CKM_KARVEL_SM3_SM2});
  if (sm2_dec) list.push_back(CKM_KARVEL_SM2_DECRYPT);
  return list;
}

bool MechanismInfo(const Token& token, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
  const std::vector<CK_MECHANISM_TYPE> list = Mechanisms(token);
  // Mechanisms this token does not offer are refused before anything is written, which
  // C_GetMechanismInfo turns into CKR_MECHANISM_INVALID.
  if (std::find(list.begin(), list.end(), type) == list.end()) return false;
  switch (type) {
    // Key sizes are in bits: RSA runs from 1024 up to MAX_RSA_MODULUS_LEN bytes times 8, and SM2
    // is fixed at 256. Only raw PKCS #1 also decrypts.
    case CKM_RSA_PKCS:
      *info = {1024, MAX_RSA_MODULUS_LEN * 8, CKF_HW | CKF_SIGN | CKF_DECRYPT};
      break;
    case CKM_KARVEL_SM2_DECRYPT:
      *info = {256, 256, CKF_HW | CKF_DECRYPT};
      break;
    case CKM_KARVEL_SM2:
    case CKM_KARVEL_SM3_SM2:
      *info = {256, 256, CKF_HW | CKF_SIGN};
      break;
    default:  // the hash-and-sign RSA mechanisms
      *info = {1024, MAX_RSA_MODULUS_LEN * 8, CKF_HW | CKF_SIGN};
      break;
  }
  return true;
}

}  // namespace kp11

using namespace kp11;

namespace {
CK_FLAGS PinFlags(HAPPLICATION app, ULONG type, CK_FLAGS count_low, CK_FLAGS final_try,
                  CK_FLAGS locked, CK_FLAGS to_be_changed) {
  ULONG max = 0, remain = 0;
  BOOL default_pin = FALSE;
  // A PIN whose info cannot be read adds no flags at all.
  if (SKF_GetPINInfo(app, type, &max, &remain, &default_pin) != SAR_OK) return 0;
  CK_FLAGS flags = 0;
  // Example: with max 10, remain 1 gives final try and count low, remain 0 gives locked only, and
  // remain 10 gives neither. With max 1 and remain 1, only final try is set.
  if (remain == 0) {
    flags |= locked;
  } else {
    if (remain == 1) flags |= final_try;
    if (remain < max) flags |= count_low;
  }
  if (default_pin) flags |= to_be_changed;
  return flags;
}

// The token whose mechanisms are asked for. A key that does not state its algorithms has
// them read from its objects first.
CK_RV MechanismToken(CK_SLOT_ID slotID, Token** token) {
  Token* t = FindToken(slotID);
  if (t == nullptr) return CKR_SLOT_ID_INVALID;
  // HasKey in Mechanisms reads the token's objects, so they are loaded here first; a load failure
  // is returned as it is.
  if (t->info.AlgAsymCap == 0) {
    if (CK_RV rv = LoadObjects(t)) return rv;
  }
  *token = t;
  return CKR_OK;
}
}  // namespace

extern "C" {

CK_RV C_GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  return Locked([&]() -> CK_RV {
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    // The list follows the keys when the caller asks for its size; every slot has a token.
    if (pSlotList == nullptr) RefreshSlots();
    std::vector<CK_SLOT_ID> slots;
    for (const auto& entry : St().tokens)
      if (!entry.second->removed) slots.push_back(entry.first);
    if (pSlotList != nullptr) {
      // A short buffer gets the needed count back and nothing copied.
      if (*pulCount < slots.size()) {
        *pulCount = slots.size();
        return CKR_BUFFER_TOO_SMALL;
      }
      std::copy(slots.begin(), slots.end(), pSlotList);
    }
    *pulCount = slots.size();
    return CKR_OK;
  });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  return Locked([&]() -> CK_RV {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    Token* t = FindToken(slotID);
    if (t == nullptr) return CKR_SLOT_ID_INVALID;
    memset(pInfo, 0, sizeof *pInfo);
    // find_last_of gives npos when there is no '/', and npos + 1 wraps to 0, so the whole name is
    // kept; "/dev/key0" would give "key0".
    const std::string base = t->device.substr(t->device.find_last_of('/') + 1);
    Pad(pInfo->slotDescription, sizeof pInfo->slotDescription,
        Text(t->info.Label, sizeof t->info.Label) + " (" + base + ") " + t->app_name);
    Pad(pInfo->manufacturerID, sizeof pInfo->manufacturerID,
        Text(t->info.Manufacturer, sizeof t->info.Manufacturer));
    pInfo->flags = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
    pInfo->hardwareVersion = {t->info.HWVersion.major, t->info.HWVersion.minor};
    pInfo->firmwareVersion = {t->info.FirmwareVersion.major, t->info.FirmwareVersion.minor};
    return CKR_OK;
  });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  return Locked([&]() -> CK_RV {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    auto it = St().tokens.find(slotID);
    // The token is looked up directly rather than through FindToken, so a removed token answers
    // CKR_TOKEN_NOT_PRESENT instead of CKR_SLOT_ID_INVALID. CheckRemoved also asks the key whether
    // it is still present.
    if (it == St().tokens.end()) return CKR_SLOT_ID_INVALID;
    Token* t = it->second.get();
    if (t->removed || CheckRemoved(t)) return CKR_TOKEN_NOT_PRESENT;
    memset(pInfo, 0, sizeof *pInfo);
    Pad(pInfo->label, sizeof pInfo->label, t->app_name);
    Pad(pInfo->manufacturerID, sizeof pInfo->manufacturerID,
        Text(t->info.Manufacturer, sizeof t->info.Manufacturer));
    Pad(pInfo->model, sizeof pInfo->model, Text(t->info.Label, sizeof t->info.Label));
    Pad(pInfo->serialNumber, sizeof pInfo->serialNumber,
        Text(t->info.SerialNumber, sizeof t->info.SerialNumber));
    pInfo->flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    pInfo->flags |= PinFlags(t->app, USER_TYPE, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY,
                             CKF_USER_PIN_LOCKED, CKF_USER_PIN_TO_BE_CHANGED);
    pInfo->flags |= PinFlags(t->app, ADMIN_TYPE, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY,
                             CKF_SO_PIN_LOCKED, CKF_SO_PIN_TO_BE_CHANGED);
    CK_ULONG all = 0, rw = 0;
    // Counts the sessions opened on this slot, with read-write ones counted separately.
    for (const auto& s : St().sessions) {
      if (s.second.slot != slotID) continue;
      ++all;
      if (s.second.flags & CKF_RW_SESSION) ++rw;
    }
    pInfo->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    pInfo->ulSessionCount = all;
    pInfo->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    pInfo->ulRwSessionCount = rw;
    // The PIN bounds of 6 to 16 are fixed here, not read from the key.
    pInfo->ulMaxPinLen = 16;
    pInfo->ulMinPinLen = 6;
    pInfo->ulTotalPublicMemory = t->info.TotalSpace;
    pInfo->ulFreePublicMemory = t->info.FreeSpace;
    pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->hardwareVersion = {t->info.HWVersion.major, t->info.HWVersion.minor};
    pInfo->firmwareVersion = {t->info.FirmwareVersion.major, t->info.FirmwareVersion.minor};
    return CKR_OK;
  });
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
  return Locked([&]() -> CK_RV {
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    Token* t = nullptr;
    // This may load the token's objects first, so a failure there is returned before any count is
    // written.
    if (CK_RV rv = MechanismToken(slotID, &t)) return rv;
    const std::vector<CK_MECHANISM_TYPE> list = Mechanisms(*t);
    if (pMechanismList != nullptr) {
      // A short buffer gets the needed count back and nothing copied, as in C_GetSlotList.
      if (*pulCount < list.size()) {
        *pulCount = list.size();
        return CKR_BUFFER_TOO_SMALL;
      }
      std::copy(list.begin(), list.end(), pMechanismList);
    }
    *pulCount = list.size();
    return CKR_OK;
  });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
  return Locked([&]() -> CK_RV {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    Token* t = nullptr;
    if (CK_RV rv = MechanismToken(slotID, &t)) return rv;
    return MechanismInfo(*t, type, pInfo) ? CKR_OK : CKR_MECHANISM_INVALID;
  });
}

CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
  // Takes its own lock instead of using Locked, because the lock must be released while the call
  // blocks on the key.
  return Guard([&]() -> CK_RV {
    auto lock = Lock();
    if (CK_RV rv = CheckInit()) return rv;
    if (pSlot == nullptr || pReserved != nullptr) return CKR_ARGUMENTS_BAD;
    State& st = St();
    const pid_t pid = st.pid;
    for (;;) {
      // Each pass rescans the keys, which queues events for slots dropped or added; these are
      // handed out oldest first, one per call.
      RefreshSlots();
      if (!st.events.empty()) {
        *pSlot = st.events.front();
        st.events.erase(st.events.begin());
        return CKR_OK;
      }
      if (flags & CKF_DONT_BLOCK) return CKR_NO_EVENT;
      if (st.waiting) return CKR_FUNCTION_FAILED;  // one waiting thread at a time
      // The flag is set before unlocking, so a second caller sees it while this one blocks.
      st.waiting = true;
      // Other module calls can run while this thread waits.
      lock.unlock();
      char name[256] = {};
      ULONG len = sizeof name, event = 0;
      // The event's name and kind are not used; waking up only leads to the next rescan, which
      // finds what changed.
      const ULONG sar = SKF_WaitForDevEvent(name, &len, &event);
      lock.lock();
      st.waiting = false;
      // While the lock was released, the module may have been finalized or its pid may differ from
      // the one taken at entry; either case ends the wait.
      if (!st.initialized || st.pid != pid) return CKR_CRYPTOKI_NOT_INITIALIZED;
      if (sar != SAR_OK) {
        // No event watch here: look again in a moment.
        lock.unlock();
        // 500 * 1000 microseconds, so the keys are polled every half second.
        usleep(500 * 1000);
        lock.lock();
        if (!st.initialized || st.pid != pid) return CKR_CRYPTOKI_NOT_INITIALIZED;
      }
    }
  });
}

}  // extern "C"
