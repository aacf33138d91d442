// The Crypt API context and the resolution of a container name to a key, an application
// and a container.
#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include "CryptInternal.h"
#include "ObjectGlobals.h"
#include "SkfGuard.h"

const unsigned char kCryptSha1DigestInfo[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const unsigned char kCryptMd5DigestInfo[18] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08,
                                               0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                               0x02, 0x05, 0x05, 0x00, 0x04, 0x10};

namespace {

// Result of a name that reaches no device at all.
constexpr int kNoDevice = static_cast<int>(0x8A000002);
// The container a slot name opens: "JDZM7614" and eight blanks.
constexpr char kSlotContainer[] = "JDZM7614        ";
// The container a .pfx name opens.
constexpr char kPfxContainer[] = "Default";
// Object type of a context in the registry.
constexpr uint32_t kCryptCtxType = 0x43545843;

// Splits a zero-separated name list (terminated by an empty name).
std::vector<std::string> SplitNameList(const std::vector<char>& list) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < list.size() && list[i] != '\0') {
    size_t end = i;
    while (end < list.size() && list[end] != '\0') ++end;
    names.emplace_back(&list[i], end - i);
    i = end + 1;
  }
  return names;
}

// A name list from an SKF enumeration: size query, then fill.
template <class Enum>
int EnumNames(Enum&& enumerate, std::vector<std::string>& names) {
  ULONG size = 0;
  ULONG rc = enumerate(nullptr, &size);
  if (rc != SAR_OK) return static_cast<int>(rc);
  std::vector<char> list(size + 1, '\0');
  if (size > 0) {
    rc = enumerate(list.data(), &size);
    if (rc != SAR_OK) return static_cast<int>(rc);
  }
  names = SplitNameList(list);
  return 0;
}

// For each application in order: open it and the container; the first that has it wins.
int OpenContainer_Apps(DEVHANDLE hDev, const std::vector<std::string>& apps,
                       const std::string& container, HAPPLICATION* phApp, HCONTAINER* phCon) {
  for (const std::string& app : apps) {
    std::string appName = app;
    HAPPLICATION hApp = nullptr;
    if (SKF_OpenApplication(hDev, &appName[0], &hApp) != SAR_OK) continue;
    std::string conName = container;
    HCONTAINER hCon = nullptr;
    if (SKF_OpenContainer(hApp, &conName[0], &hCon) != SAR_OK) {
      SKF_CloseApplication(hApp);
      continue;
    }
    *phApp = hApp;
    *phCon = hCon;
    return 0;
  }
  return static_cast<int>(SAR_CONTAINER_NOT_EXISTS);
}

// Opening from a device name: connect, list the applications, find the container.
int OpenContainerOnDevice(const std::string& device, const std::string& container,
                          DEVHANDLE* phDev, HAPPLICATION* phApp, HCONTAINER* phCon) {
  std::string devName = device;
  DEVHANDLE hDev = nullptr;
  ULONG rc = SKF_ConnectDev(&devName[0], &hDev);
  if (rc != SAR_OK) return static_cast<int>(rc);
  std::vector<std::string> apps;
  int r = EnumNames([&](char* list, ULONG* size) { return SKF_EnumApplication(hDev, list, size); },
                    apps);
  if (r == 0) r = OpenContainer_Apps(hDev, apps, container, phApp, phCon);
  if (r != 0) {
    SKF_DisConnectDev(hDev);
    return r;
  }
  *phDev = hDev;
  return 0;
}

// Resolution of a container name (upper-cased copy for the tests on the name).
int OpenContainer(const std::string& name, DEVHANDLE* phDev, HAPPLICATION* phApp,
                  HCONTAINER* phCon) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> devices;
  std::string container;
  if (upper.rfind("SLOT", 0) == 0 || upper.rfind("SPCIE", 0) == 0) {
    devices.push_back(name);
    container = kSlotContainer;
  } else if (upper.find(".PFX") != std::string::npos) {
    devices.push_back(name);
    container = kPfxContainer;
  } else if (size_t cut = name.find_last_of("\\/"); cut != std::string::npos) {
    devices.push_back(name.substr(0, cut));
    container = name.substr(cut + 1);
  } else {
    int r = EnumNames([](char* list, ULONG* size) { return SKF_EnumDev(TRUE, list, size); },
                      devices);
    if (r != 0) return r;
    container = name;
  }
  if (devices.empty()) return kNoDevice;
  int r = kNoDevice;
  for (const std::string& device : devices) {
    r = OpenContainerOnDevice(device, container, phDev, phApp, phCon);
    if (r == 0) return 0;
  }
  return r;
}

// OpenContainer under the global Crypt API lock (waited for with a count of 60).
int OpenContainerMutex(const std::string& name, DEVHANDLE* phDev, HAPPLICATION* phApp,
                       HCONTAINER* phCon) {
  uint32_t rc = g_quirno_global_cryptoapi_mutex.lock(60);
  if (rc != 0) return static_cast<int>(rc);
  int r;
  try {
    r = OpenContainer(name, phDev, phApp, phCon);
  } catch (...) {
    g_quirno_global_cryptoapi_mutex.unlock();
    throw;
  }
  g_quirno_global_cryptoapi_mutex.unlock();
  return r;
}

// The contexts whose container is resolved. Looking a context up by name walks the registry,
// which also lists objects still being built by another thread: only the objects found here
// (compared by address, without touching the object) are complete contexts. Never destroyed,
// so that a context ending at process exit still finds it.
struct ReadySet {
  std::mutex mutex;
  std::set<const CBaseObject*> objects;
};
ReadySet& Ready() {
  static ReadySet* ready = new ReadySet;
  return *ready;
}

// Wipes a text in place before it is given back.
void Wipe(std::string& s) {
  volatile char* p = s.empty() ? nullptr : &s[0];
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

// Closes the three handles in the order container, application, device.
static int CloseContainer(DEVHANDLE hDev, HAPPLICATION hApp, HCONTAINER hCon) {
  if (hCon) SKF_CloseContainer(hCon);
  if (hApp) SKF_CloseApplication(hApp);
  if (hDev) SKF_DisConnectDev(hDev);
  return 0;
}

CCryptCtx::CCryptCtx(const char* container, const char* provider, DWORD provType, DWORD flags)
    : m_container(container ? container : ""),
      m_provider(provider ? provider : ""),
      m_provType(provType),
      m_flags(flags) {}

CCryptCtx::~CCryptCtx() {
  {
    ReadySet& ready = Ready();
    std::lock_guard<std::mutex> guard(ready.mutex);
    ready.objects.erase(this);
  }
  CloseContainer(m_hDev, m_hApp, m_hCon);
  std::lock_guard<std::mutex> guard(m_pinMutex);
  Wipe(m_pin);
}

uint32_t CCryptCtx::GetObjectType() const { return kCryptCtxType; }
uint32_t CCryptCtx::lock(unsigned long) { return 0; }
uint32_t CCryptCtx::unlock() { return 0; }

bool CCryptCtx::Compare(const std::string& container, const std::string& provider,
                        DWORD provType, DWORD flags) const {
  return m_container == container && m_provider == provider && m_provType == provType &&
         m_flags == flags;
}

CCryptCtx* CCryptCtx::FindByName(const std::string& container, const std::string& provider,
                                 DWORD provType, DWORD flags) {
  ReadySet& ready = Ready();
  CBaseObject* found = CBaseObject::FindFirstAddRef([&](CBaseObject* object) {
    {
      std::lock_guard<std::mutex> guard(ready.mutex);
      if (ready.objects.count(object) == 0) return false;
    }
    // Complete, and it cannot end while the registry lock is held.
    return static_cast<const CCryptCtx*>(object)->Compare(container, provider, provType, flags);
  });
  return static_cast<CCryptCtx*>(found);
}

int CCryptCtx::Resolve() {
  DEVHANDLE hDev = nullptr;
  HAPPLICATION hApp = nullptr;
  HCONTAINER hCon = nullptr;
  int r = OpenContainerMutex(m_container, &hDev, &hApp, &hCon);
  if (r != 0) return r;
  m_hDev = hDev;
  m_hApp = hApp;
  m_hCon = hCon;
  ReadySet& ready = Ready();
  std::lock_guard<std::mutex> guard(ready.mutex);
  ready.objects.insert(this);
  return 0;
}

bool CCryptCtx::PinMatches(const char* pin) const {
  std::lock_guard<std::mutex> guard(m_pinMutex);
  return !m_pin.empty() && m_pin == pin;
}

void CCryptCtx::RememberPin(const char* pin) {
  std::lock_guard<std::mutex> guard(m_pinMutex);
  Wipe(m_pin);
  m_pin = pin;
}

void CCryptCtx::ForgetPin() {
  std::lock_guard<std::mutex> guard(m_pinMutex);
  Wipe(m_pin);
}

namespace qk {
namespace crypt {

ULONG GuardResultForText(const char* text) noexcept { return qk::ResultForThrownText(text); }

int HoldContext(HANDLE hProv, CtxHold& out) {
  out = CtxHold();
  CObjectHold hold = CBaseObject::HoldInstanceByHandle(hProv);
  if (!hold) return CRYPT_ERR_HANDLE;
  {
    ReadySet& ready = Ready();
    std::lock_guard<std::mutex> guard(ready.mutex);
    if (ready.objects.count(hold.get()) == 0) return CRYPT_ERR_HANDLE;
  }
  CCryptCtx* ctx = static_cast<CCryptCtx*>(hold.get());
  out.m_hold = std::move(hold);
  out.m_ctx = ctx;
  return 0;
}

int CopyOut(const void* data, size_t n, void* pbOut, DWORD* pcbOut) {
  if (pcbOut == nullptr) return CRYPT_ERR_NULL_ARG;
  if (n > 0xFFFFFFFFu) return static_cast<int>(SAR_INDATALENERR);
  const DWORD size = static_cast<DWORD>(n);
  if (pbOut == nullptr) {
    *pcbOut = size;
    return 0;
  }
  if (*pcbOut < size) {
    *pcbOut = size;
    return CRYPT_ERR_BUFFER;
  }
  if (n > 0) std::memcpy(pbOut, data, n);
  *pcbOut = size;
  return 0;
}

int HashOfSignature(DWORD dwSignAlgId, DWORD* pdwHashAlgId) {
  switch (dwSignAlgId) {
    case CRYPT_SIGN_RSA_SHA1: *pdwHashAlgId = CRYPT_HASH_SHA1; return 0;
    case CRYPT_SIGN_SM2_SM3: *pdwHashAlgId = CRYPT_HASH_SM3; return 0;
    default: return CRYPT_ERR_ALG;  // 5 (MD5 signed with SM2) included
  }
}

int ExportCert(const CCryptCtx& ctx, bool bSign, std::vector<unsigned char>& out) {
  ULONG size = 0;
  ULONG rc = SKF_ExportCertificate(ctx.Container(), bSign ? TRUE : FALSE, nullptr, &size);
  if (rc != SAR_OK) return static_cast<int>(rc);
  out.assign(size, 0);
  rc = SKF_ExportCertificate(ctx.Container(), bSign ? TRUE : FALSE, out.data(), &size);
  if (rc != SAR_OK) return static_cast<int>(rc);
  out.resize(size);
  return 0;
}

}  // namespace crypt
}  // namespace qk
