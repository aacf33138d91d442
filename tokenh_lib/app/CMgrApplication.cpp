/*
 * Implements the manager's application operations on one pattern. AppCall resolves the handle and
 * holds both the application and its device. Run turns away an unknown handle before it looks at
 * any argument error, then Locked runs the application's Perform operation under the application
 * lock. Arguments are checked before the lock is taken, so a call with bad arguments never waits
 * on the device. PINs are copied into PinBuffer objects that are wiped when the operation ends.
 * Names are measured with strnlen, so a string with no terminator is read no further than one byte
 * past its limit.
 */
#include "CMgrApplication.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "CApplicationBase.h"
#include "CBaseObject.h"
#include "Pkcs_UserMutex.h"

namespace {

// Inclusive bounds for a PIN under the length rule: 6 and 16 characters pass, 5 and 17 fail.
constexpr size_t kMinPin = 6, kMaxPin = 16;
// The longest password of an application without the PIN length rule (the PIN buffer less
// its terminating zero).
constexpr size_t kMaxPassword = 127;
// Inclusive upper bounds for file and container names. Each is measured with strnlen capped one
// byte higher, so a measured 33 means the name is too long.
constexpr size_t kMaxFileName = 32;
constexpr size_t kMaxContainerName = 32;

// An application object found by handle, held with its device for the duration of one
// manager operation, so that neither ends under it.
class AppCall {
 public:
  // Resolution goes in steps. An object of another type leaves m_pApp null, and the device handle
  // is looked up only once the application is known.
  explicit AppCall(void* hApp) : m_hold(CBaseObject::HoldInstanceByHandle(hApp)) {
    if (m_hold) m_pApp = dynamic_cast<CApplicationBase*>(m_hold.get());
    if (m_pApp != nullptr) m_device = CBaseObject::HoldInstanceByHandle(m_pApp->GetUKeyHandle());
  }
  // The application, with its device still there (a device that has ended leaves its
  // applications without one: they can only be closed).
  bool Found() const { return m_pApp != nullptr && m_device; }
  bool FoundApp() const { return m_pApp != nullptr; }
  CApplicationBase* App() const { return m_pApp; }
  // op(application) under the application lock (device, then application).
  template <class Op>
  unsigned int Locked(Op&& op) {
    // The lock is taken before the guard is built, so a failed lock returns its code without an
    // unlock. Once the guard exists, it unlocks both on return and when op throws.
    const uint32_t r = m_pApp->lock(kUserMutexWaitForever);
    if (r != 0) return r;
    struct Unlock {
      CApplicationBase* app;
      ~Unlock() { app->unlock(); }
    } unlock{m_pApp};
    return op(m_pApp);
  }

 private:
  CObjectHold m_hold;
  CObjectHold m_device;
  CApplicationBase* m_pApp = nullptr;
};

// Resolves (SAR_INVALIDHANDLEERR), checks the arguments (a non-zero check result is
// returned), then runs op under the lock.
template <class Op>
unsigned int Run(void* hApp, unsigned int check, Op&& op) {
  AppCall call(hApp);
  if (!call.Found()) return SAR_INVALIDHANDLEERR;
  // Handle errors take precedence over argument errors: an unknown handle with a null name gives
  // SAR_INVALIDHANDLEERR, not SAR_INVALIDPARAMERR.
  if (check != 0) return check;
  return call.Locked(std::forward<Op>(op));
}

// The length of a PIN, looking at no more than one byte past the longest allowed.
size_t PinLength(const char* pin) { return strnlen(pin, kMaxPin + 1); }
// PinLength caps the count, so a 20-character PIN measures 17 and fails the upper bound without
// being read to its end.
bool PinLengthOk(const char* pin) {
  const size_t n = PinLength(pin);
  return n >= kMinPin && n <= kMaxPin;
}

// A PIN copied into a zero-filled 128-byte buffer, wiped again when done. The length has been
// checked before (at most max bytes are copied).
class PinBuffer {
 public:
  explicit PinBuffer(const char* pin, size_t max = kMaxPin) {
    std::memset(m_buf, 0, sizeof m_buf);
    // The whole buffer is zeroed first, then at most min(max, 127) bytes are copied, so the copy
    // always ends with a zero. With max 16, a 16-character PIN fills bytes 0..15 and byte 16 stays
    // 0.
    std::memcpy(m_buf, pin, strnlen(pin, std::min(max, sizeof m_buf - 1)));
  }
  ~PinBuffer() {
    // The writes go through a volatile pointer, so the wipe is kept even though the buffer is
    // never read again.
    volatile char* p = m_buf;
    for (size_t i = 0; i < sizeof m_buf; ++i) p[i] = 0;
  }
  // Copying is deleted, so the PIN lives in the one buffer that the destructor wipes.
  PinBuffer(const PinBuffer&) = delete;
  PinBuffer& operator=(const PinBuffer&) = delete;
  const char* get() const { return m_buf; }

 private:
  char m_buf[128];
};

// A null name is a parameter error and is checked before its length. A measured length of 0 or 33
// gives SAR_NAMELENERR.
unsigned int CheckFileName(const char* name) {
  if (name == nullptr) return SAR_INVALIDPARAMERR;
  const size_t n = strnlen(name, kMaxFileName + 1);
  return (n == 0 || n > kMaxFileName) ? SAR_NAMELENERR : SAR_OK;
}

}  // namespace

unsigned int CMgrApplication::CloseApp(void* hApp) {
  AppCall call(hApp);
  // This uses FoundApp rather than Found, so an application whose device has ended can still be
  // closed.
  if (!call.FoundApp()) return SAR_INVALIDHANDLEERR;
  call.App()->Release();
  return SAR_OK;
}

unsigned int CMgrApplication::ChangePIN(void* hApp, unsigned int type, const char* oldPin,
                                        const char* newPin, unsigned int* retry) {
  unsigned int check = SAR_OK;
  // The first failing rule, in this order, sets the result. Unlike VerifyPIN, the 6..16 rule
  // applies here to every family.
  if (type > USER_TYPE) {
    check = SAR_INVALIDPARAMERR;
  } else if (oldPin == nullptr || newPin == nullptr) {
    check = SAR_PIN_INVALID;
  } else if (!PinLengthOk(oldPin) || !PinLengthOk(newPin)) {
    check = SAR_PIN_LEN_RANGE;
  }
  return Run(hApp, check, [&](CApplicationBase* app) {
    // Both buffers live only for the call, so both PINs are wiped when the lambda returns or
    // throws.
    PinBuffer oldBuf(oldPin), newBuf(newPin);
    return app->PerformChangePIN(type, oldBuf.get(), newBuf.get(), retry);
  });
}

unsigned int CMgrApplication::GetPINInfo(void* hApp, unsigned int type, unsigned int* maxRetry,
                                         unsigned int* remainRetry, BOOL* defaultPin) {
  const bool ok = maxRetry != nullptr && remainRetry != nullptr && defaultPin != nullptr &&
                  type <= USER_TYPE;
  return Run(hApp, ok ? SAR_OK : SAR_INVALIDPARAMERR, [&](CApplicationBase* app) {
    // The behaviour reports the flag as a char. *defaultPin is written only on success, so a
    // failing call leaves the caller's value as it was.
    char flag = 0;
    const unsigned int r = app->PerformGetPINInfo(type, maxRetry, remainRetry, &flag);
    if (r == 0) *defaultPin = flag != 0 ? TRUE : FALSE;
    return r;
  });
}

unsigned int CMgrApplication::VerifyPIN(void* hApp, unsigned int type, const char* pin,
                                        unsigned int* retry) {
  AppCall call(hApp);
  if (!call.Found()) return SAR_INVALIDHANDLEERR;
  // Passwords of a family without the length rule: any length the buffer takes.
  const bool rule = call.App()->PinLengthRule();
  if (type > USER_TYPE) return SAR_INVALIDPARAMERR;
  if (pin == nullptr) return QK_ERR_PIN_MISSING;
  // With the rule, 6..16 characters are accepted. Without it, only the upper bound is checked, so
  // any length from 0 to 127 passes. retry is checked after the PIN, so a bad PIN with a null
  // retry reports the PIN error.
  if (rule ? !PinLengthOk(pin) : strnlen(pin, kMaxPassword + 1) > kMaxPassword)
    return QK_ERR_PIN_LENGTH;
  if (retry == nullptr) return SAR_INVALIDPARAMERR;
  return call.Locked([&](CApplicationBase* app) {
    // The buffer limit follows the same rule, so a password of up to 127 characters is copied
    // whole.
    PinBuffer buf(pin, rule ? kMaxPin : kMaxPassword);
    return app->PerformVerifyPIN(type, buf.get(), retry);
  });
}

unsigned int CMgrApplication::UnblockPIN(void* hApp, const char* adminPin, const char* newUserPin,
                                         unsigned int* retry) {
  unsigned int check = SAR_OK;
  if (adminPin == nullptr || newUserPin == nullptr) {
    check = SAR_PIN_INVALID;
  } else if (!PinLengthOk(adminPin) || !PinLengthOk(newUserPin)) {
    check = SAR_PIN_LEN_RANGE;
  } else if (retry == nullptr) {
    check = SAR_INVALIDPARAMERR;
  }
  return Run(hApp, check, [&](CApplicationBase* app) {
    PinBuffer adminBuf(adminPin), userBuf(newUserPin);
    return app->PerformUnBlockPIN(adminBuf.get(), userBuf.get(), retry);
  });
}

unsigned int CMgrApplication::ClearSecureState(void* hApp) {
  // There are no arguments to check, so Run gets SAR_OK and only the handle can fail.
  return Run(hApp, SAR_OK, [&](CApplicationBase* app) { return app->PerformClearSecureState(); });
}

unsigned int CMgrApplication::GetDeviceRight(void* hApp) {
  return Run(hApp, SAR_OK, [&](CApplicationBase* app) { return app->PerformGetDeviceRight(); });
}

unsigned int CMgrApplication::GetSecureState(void* hApp) {
  AppCall call(hApp);
  if (!call.Found()) return SAR_INVALIDHANDLEERR;
  // The outer AppCall keeps the application held while GetDeviceRight resolves it again. Because
  // the lock guard has unwound by the time the catch runs, GetSecStateVar is read without the
  // lock. Only a thrown const char* is caught; any other exception passes through.
  try {
    return GetDeviceRight(hApp);
  } catch (const char*) {
    // The family keeps no device right: report the application's own security state in
    // the values the device rights use (2 a verified user, 0 nobody).
    return call.App()->GetSecStateVar() != 0 ? 2u : 0u;
  }
}

unsigned int CMgrApplication::ContainerCreate(void* hApp, const char* name) {
  // Only a null name is rejected here; no length is checked before PerformContainerCreate.
  return Run(hApp, name != nullptr ? SAR_OK : SAR_INVALIDPARAMERR,
             [&](CApplicationBase* app) { return app->PerformContainerCreate(name); });
}

unsigned int CMgrApplication::ContainerDelete(void* hApp, const char* name) {
  return Run(hApp, name != nullptr ? SAR_OK : SAR_INVALIDPARAMERR,
             [&](CApplicationBase* app) { return app->PerformContainerDelete(name); });
}

unsigned int CMgrApplication::ContainerEnum(void* hApp, char* names, unsigned int* len) {
  return Run(hApp, len != nullptr ? SAR_OK : SAR_INVALIDPARAMERR,
             [&](CApplicationBase* app) { return app->PerformContainerEnum(names, len); });
}

unsigned int CMgrApplication::ContainerOpen(void* hApp, const char* name, void** phContainer,
                                            char created) {
  const bool ok = name != nullptr && phContainer != nullptr;
  return Run(hApp, ok ? SAR_OK : SAR_INVALIDPARAMERR, [&](CApplicationBase* app) {
    return app->PerformContainerOpen(name, phContainer, created);
  });
}

unsigned int CMgrApplication::ContainerClose(void* hApp, void* hContainer) {
  return Run(hApp, SAR_OK,
             [&](CApplicationBase* app) { return app->PerformContainerClose(hContainer); });
}

unsigned int CMgrApplication::ContainerCreateAndOpen(void* hApp, const char* name,
                                                     void** phContainer) {
  // A null name measures 0 and fails like an empty one; a 33-character name measures 33. Both give
  // SAR_INVALIDPARAMERR, not the SAR_NAMELENERR the file operations use.
  const size_t n = name != nullptr ? strnlen(name, kMaxContainerName + 1) : 0;
  const bool ok = n != 0 && n <= kMaxContainerName && phContainer != nullptr;
  return Run(hApp, ok ? SAR_OK : SAR_INVALIDPARAMERR, [&](CApplicationBase* app) {
    unsigned int r = app->PerformContainerCreate(name);
    if (r != 0) return r;
    r = app->PerformContainerOpen(name, phContainer, 1);
    // The delete runs under the same lock as the create. Its own result is dropped, and the error
    // from the open is returned.
    if (r != 0) app->PerformContainerDelete(name);
    return r;
  });
}

unsigned int CMgrApplication::FileEnum(void* hApp, char* names, unsigned int* len) {
  return Run(hApp, len != nullptr ? SAR_OK : SAR_INVALIDPARAMERR,
             [&](CApplicationBase* app) { return app->PerformFileEnum(names, len); });
}

unsigned int CMgrApplication::FileCreate(void* hApp, const char* name, unsigned int size,
                                         unsigned int readRights, unsigned int writeRights) {
  return Run(hApp, CheckFileName(name), [&](CApplicationBase* app) {
    return app->PerformFileCreate(name, size, readRights, writeRights);
  });
}

unsigned int CMgrApplication::FileDelete(void* hApp, const char* name) {
  return Run(hApp, CheckFileName(name),
             [&](CApplicationBase* app) { return app->PerformFileDelete(name); });
}

unsigned int CMgrApplication::FileGetInfo(void* hApp, const char* name,
                                          Struct_FILEATTRIBUTE* attr) {
  unsigned int check = CheckFileName(name);
  // The pointer is checked only when the name has passed, so a bad name's error takes precedence.
  // FileRead and FileWrite follow the same order.
  if (check == SAR_OK && attr == nullptr) check = SAR_INVALIDPARAMERR;
  return Run(hApp, check, [&](CApplicationBase* app) { return app->PerformFileGetInfo(name, attr); });
}

unsigned int CMgrApplication::FileRead(void* hApp, const char* name, unsigned int offset,
                                       unsigned int len, unsigned char* out,
                                       unsigned int* outLen) {
  unsigned int check = CheckFileName(name);
  if (check == SAR_OK && outLen == nullptr) check = SAR_INVALIDPARAMERR;
  return Run(hApp, check, [&](CApplicationBase* app) {
    return app->PerformFileRead(name, offset, len, out, outLen);
  });
}

unsigned int CMgrApplication::FileWrite(void* hApp, const char* name, unsigned int offset,
                                        const unsigned char* data, unsigned int len) {
  unsigned int check = CheckFileName(name);
  // data must be present even when len is 0.
  if (check == SAR_OK && data == nullptr) check = SAR_INVALIDPARAMERR;
  return Run(hApp, check,
             [&](CApplicationBase* app) { return app->PerformFileWrite(name, offset, data, len); });
}
