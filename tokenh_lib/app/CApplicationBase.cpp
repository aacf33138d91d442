/*
 * Implements the common application object. It reaches its device through a stored safe handle,
 * builds a named per-application lock in Open, and couples device and application locking. Every
 * Perform call is dispatched to the PIN, file or application behaviour that the family factory
 * installed. Lookups by handle, or by device and name, go through the base object registry. Close
 * tears down in two passes over the registry, so containers are released before the other objects
 * of the application.
 */
#include "CApplicationBase.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "CBaseObjAppBase.h"
#include "CUKeyBase.h"
#include "Pkcs_UserMutex.h"

namespace {

// The type code of container objects.
constexpr uint32_t kContainerType = 1;

bool IsContainer(const CBaseObject* object) {
  try {
    return object->GetObjectType() == kContainerType;
  } catch (...) {
    return false;  // a class without a type code is no container
  }
}

}  // namespace

CApplicationBase::CApplicationBase(CUKeyBase* ukey)
    : m_pUKey(ukey), m_devHandle(ukey != nullptr ? ukey->GetSafeHandle() : 0) {}

// exchange makes the deletion happen once: if Close already took the lock, null is deleted here.
CApplicationBase::~CApplicationBase() { delete m_pLock.exchange(nullptr); }

void CApplicationBase::SetBehavors(std::unique_ptr<IBehavorAppPIN> pin,
                                   std::unique_ptr<IBehavorAppFile> file,
                                   std::unique_ptr<IBehavorApp> app) {
  m_pBehavorPIN = std::move(pin);
  m_pBehavorFile = std::move(file);
  m_pBehavorApp = std::move(app);
}

uint32_t CApplicationBase::lock(unsigned long retries) {
  CUKeyBase* ukey = GetUKey();
  // A device that has ended gives SAR_FAIL before any lock is taken.
  if (ukey == nullptr) return SAR_FAIL;
  uint32_t r = ukey->lock(retries);
  if (r != 0) return r;
  if (Pkcs_UserMutex* own = m_pLock.load()) {
    r = own->lock(retries);
    if (r != 0) {
      // On failure the device lock just taken is given back, keeping the rule that a failed lock
      // holds nothing.
      ukey->unlock();
      return r;
    }
  }
  return 0;
}

uint32_t CApplicationBase::unlock() {
  // Releases in the reverse of lock's order; neither release reports an error.
  if (Pkcs_UserMutex* own = m_pLock.load()) own->unlock();
  if (CUKeyBase* ukey = GetUKey()) ukey->unlock();
  return 0;
}

void CApplicationBase::FinalDestruct() { Close(); }

CUKeyBase* CApplicationBase::GetUKey() const {
  // Handles are never reused: while the device's handle finds an object, it is our device.
  if (m_pUKey == nullptr) return nullptr;
  const CBaseObject* device = FindInstanceByHandle(GetUKeyHandle());
  // The handle must still be live and must still name this same pointer; otherwise the result is
  // null.
  return device == static_cast<const CBaseObject*>(m_pUKey) ? m_pUKey : nullptr;
}

unsigned int CApplicationBase::LoadObj() { return 0; }

unsigned int CApplicationBase::LoadAppInfo() { return 0; }

const char* CApplicationBase::GetAppName() const { return m_appName.c_str(); }

void CApplicationBase::SetAppName(const char* name) { m_appName = name != nullptr ? name : ""; }

unsigned int CApplicationBase::OnOpen() { return 0; }

std::string CApplicationBase::MakeLockName(const std::string& devName, const std::string& appName) {
  std::string name;
  name.reserve(devName.size() + appName.size());
  for (char c : devName) {
    // strchr finds the string's terminator when c is '\0', so the second test is what keeps an
    // embedded NUL byte.
    if (std::strchr("\\#?{}.&", c) == nullptr || c == '\0') name.push_back(c);
  }
  name += appName;
  // Example: device "USB\Key#1.0" and application "app/x" become "USBKey10" plus "app/x", and then
  // "USBKEY10APP$X".
  for (char& c : name) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c == '\\' || c == '/') c = '$';
  }
  return name;
}

unsigned int CApplicationBase::Open() {
  // LoadAppInfo must locate the application before LoadObj reads its objects. On either failure no
  // lock is made and m_bOpen stays false.
  unsigned int r = LoadAppInfo();
  if (r != 0) return r;
  r = LoadObj();
  if (r != 0) return r;
  CUKeyBase* ukey = GetUKey();
  m_lockName = MakeLockName(ukey != nullptr ? ukey->getDevName() : "", m_appName);
  // Opening again replaces the earlier lock and deletes the old one.
  delete m_pLock.exchange(new Pkcs_UserMutex(m_lockName.c_str()));
  // Set last, so a name lookup, which requires IsOpen, finds the application only once its lock
  // exists.
  m_bOpen = true;
  return 0;
}

void CApplicationBase::Close() {
  // Cleared first, so FindAppByAppName stops returning this application during teardown.
  m_bOpen = false;
  delete m_pLock.exchange(nullptr);
  // Compared by address, without reaching through the pointer: a stored object that
  // outlived its own application must not be touched through it.
  auto mine = [this](CBaseObject* object) -> CBaseObjAppBase* {
    auto* stored = dynamic_cast<CBaseObjAppBase*>(object);
    return (stored != nullptr && stored->GetApp() == this) ? stored : nullptr;
  };
  // Containers first: closing one lets go of its keys and certificates.
  CBaseObject::ReleaseMatching(
      [&](CBaseObject* object) { return mine(object) != nullptr && IsContainer(object); });
  // The second pass releases once each object of this application that is still registered after
  // the container pass.
  CBaseObject::ReleaseMatching([&](CBaseObject* object) { return mine(object) != nullptr; });
}

std::string CApplicationBase::GetLockName() const { return m_lockName; }

CApplicationBase* CApplicationBase::FindAppByhApp(const void* hApp) {
  return FindInstanceByHandleAs<CApplicationBase>(hApp);
}

namespace {

CBaseObject::Predicate AppNamed(const void* hDev, const char* name) {
  // The name pointer is captured, not copied, so it must stay valid for as long as the predicate
  // is used.
  return [hDev, name](CBaseObject* object) {
    auto* app = dynamic_cast<CApplicationBase*>(object);
    // strcasecmp ignores case, so "Default" and "DEFAULT" match.
    return app != nullptr && app->IsOpen() && app->GetUKeyHandle() == hDev &&
           strcasecmp(app->GetAppName(), name) == 0;
  };
}

}  // namespace

CApplicationBase* CApplicationBase::FindAppByAppName(const void* hDev, const char* name) {
  if (hDev == nullptr || name == nullptr) return nullptr;
  return static_cast<CApplicationBase*>(FindFirst(AppNamed(hDev, name)));
}

CApplicationBase* CApplicationBase::FindAppByAppNameAddRef(const void* hDev, const char* name) {
  if (hDev == nullptr || name == nullptr) return nullptr;
  return static_cast<CApplicationBase*>(FindFirstAddRef(AppNamed(hDev, name)));
}

IBehavorAppPIN& CApplicationBase::PIN() const {
  // When no behaviour was installed this throws a string literal, not a std::exception, so callers
  // of the Perform methods see a const char* exception.
  if (!m_pBehavorPIN) throw "not implement";
  return *m_pBehavorPIN;
}

IBehavorAppFile& CApplicationBase::File() const {
  if (!m_pBehavorFile) throw "not implement";
  return *m_pBehavorFile;
}

IBehavorApp& CApplicationBase::App() const {
  if (!m_pBehavorApp) throw "not implement";
  return *m_pBehavorApp;
}

unsigned int CApplicationBase::PerformChangePIN(unsigned int type, const char* oldPin,
                                                const char* newPin, unsigned int* retry) {
  return PIN().ChangePIN(type, oldPin, newPin, retry);
}

unsigned int CApplicationBase::PerformUnBlockPIN(const char* adminPin, const char* newUserPin,
                                                 unsigned int* retry) {
  return PIN().UnblockPIN(adminPin, newUserPin, retry);
}

unsigned int CApplicationBase::PerformGetPINInfo(unsigned int type, unsigned int* maxRetry,
                                                 unsigned int* remainRetry, char* defaultPin) {
  return PIN().GetPINInfo(type, maxRetry, remainRetry, defaultPin);
}

unsigned int CApplicationBase::PerformVerifyPIN(unsigned int type, const char* pin,
                                                unsigned int* retry) {
  const unsigned int r = PIN().VerifyPIN(type, pin, retry);
  // Only a successful user-PIN verification raises the state; an administrator verification leaves
  // it unchanged.
  if (r == 0 && type == USER_TYPE) SetSecStateVar(1);
  return r;
}

unsigned int CApplicationBase::PerformClearSecureState() {
  const unsigned int r = PIN().ClearSecureState();
  // A failed clear leaves the state unchanged, even though the behaviour may have done part of the
  // clearing first; family 3, for example, forgets the PIN before notifying.
  if (r == 0) SetSecStateVar(0);
  return r;
}

unsigned int CApplicationBase::PerformFileEnum(char* names, unsigned int* len) {
  return File().FileEnum(names, len);
}

unsigned int CApplicationBase::PerformFileCreate(const char* name, unsigned int size,
                                                 unsigned int readRights,
                                                 unsigned int writeRights) {
  return File().FileCreate(name, size, readRights, writeRights);
}

unsigned int CApplicationBase::PerformFileDelete(const char* name) { return File().FileDelete(name); }

unsigned int CApplicationBase::PerformFileGetInfo(const char* name, Struct_FILEATTRIBUTE* attr) {
  return File().FileGetInfo(name, attr);
}

unsigned int CApplicationBase::PerformFileRead(const char* name, unsigned int offset,
                                               unsigned int len, unsigned char* out,
                                               unsigned int* outLen) {
  return File().FileRead(name, offset, len, out, outLen);
}

unsigned int CApplicationBase::PerformFileWrite(const char* name, unsigned int offset,
                                                const unsigned char* data, unsigned int len) {
  return File().FileWrite(name, offset, data, len);
}

unsigned int CApplicationBase::PerformGetDeviceRight() { return App().GetDeviceRight(); }

unsigned int CApplicationBase::PerformContainerCreate(const char* name) {
  return App().ContainerCreate(name);
}

unsigned int CApplicationBase::PerformContainerDelete(const char* name) {
  return App().ContainerDelete(name);
}

unsigned int CApplicationBase::PerformContainerEnum(char* names, unsigned int* len) {
  return App().ContainerEnum(names, len);
}

unsigned int CApplicationBase::PerformContainerOpen(const char* name, void** phContainer,
                                                    char created) {
  return App().ContainerOpen(name, phContainer, created);
}

unsigned int CApplicationBase::PerformContainerClose(void* hContainer) {
  return App().ContainerClose(hContainer);
}
