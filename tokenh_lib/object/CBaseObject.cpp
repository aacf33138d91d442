#include "CBaseObject.h"

#include <cstdio>
#include <limits>
#include <unordered_map>
#include <vector>

#include <glog/logging.h>

#include "CKeyCriticalSection.h"

namespace {
// The count of an object whose last reference is gone; set together with the final
// decrement, so a walk never hands such an object out again.
constexpr int64_t kDying = std::numeric_limits<int64_t>::min();
}  // namespace

// The registry: every live object in creation order (m_listObj, an intrusive list through
// the objects) and an index by handle, so that a look-up does not walk the objects.
struct CBaseObject::Registry {
  CKeyCriticalSection m_cs;  // guards everything below
  CBaseObject* m_pHead = nullptr;
  CBaseObject* m_pTail = nullptr;
  std::unordered_map<uint32_t, CBaseObject*> m_index;
  uint32_t s_dwHandle = kFirstHandle;
};

std::atomic<uint32_t> CBaseObject::s_resultCode{0};

CBaseObject::Registry& CBaseObject::GetRegistry() {
  // Never destroyed: threads that outlive main (the device watch) may still create and
  // release objects while static objects are torn down.
  static Registry* registry = new Registry;
  return *registry;
}

void CBaseObject::Register() {
  Registry& reg = GetRegistry();
  CKeyCriticalSectionGuard guard(reg.m_cs);
  uint32_t handle;
  // 0 is never a handle; after a wrap of the counter a live handle is not given twice.
  do {
    handle = reg.s_dwHandle++;
  } while (handle == 0 || reg.m_index.count(handle) != 0);
  reg.m_index.emplace(handle, this);
  m_dwSafeHandle = handle;
  m_pPrevObj = reg.m_pTail;
  m_pNextObj = nullptr;
  if (reg.m_pTail != nullptr) {
    reg.m_pTail->m_pNextObj = this;
  } else {
    reg.m_pHead = this;
  }
  reg.m_pTail = this;
}

CBaseObject::CBaseObject() {
  std::snprintf(m_szObjectName, sizeof m_szObjectName, "%s", "BaseObject");
  Register();
}

CBaseObject::CBaseObject(const CBaseObject& other) {
  std::snprintf(m_szObjectName, sizeof m_szObjectName, "%s", other.m_szObjectName);
  Register();
}

CBaseObject& CBaseObject::operator=(const CBaseObject& other) {
  if (this != &other) {
    std::snprintf(m_szObjectName, sizeof m_szObjectName, "%s", other.m_szObjectName);
  }
  return *this;
}

CBaseObject::~CBaseObject() {
  Registry& reg = GetRegistry();
  CKeyCriticalSectionGuard guard(reg.m_cs);
  auto it = reg.m_index.find(m_dwSafeHandle);
  if (it != reg.m_index.end() && it->second == this) reg.m_index.erase(it);
  if (m_pPrevObj != nullptr) {
    m_pPrevObj->m_pNextObj = m_pNextObj;
  } else if (reg.m_pHead == this) {
    reg.m_pHead = m_pNextObj;
  }
  if (m_pNextObj != nullptr) {
    m_pNextObj->m_pPrevObj = m_pPrevObj;
  } else if (reg.m_pTail == this) {
    reg.m_pTail = m_pPrevObj;
  }
  m_pPrevObj = m_pNextObj = nullptr;
}

uint32_t CBaseObject::lock(unsigned long) { throw "not implement"; }

uint32_t CBaseObject::unlock() { throw "not implement"; }

uint32_t CBaseObject::GetObjectType() const { throw "not imeplement"; }

void CBaseObject::FinalDestruct() {}

void CBaseObject::PrintDebugInfo() const {}

const char* CBaseObject::GetObjectName() const { return m_szObjectName; }

int64_t CBaseObject::AddRef() { return m_lRefCount.fetch_add(1) + 1; }

int64_t CBaseObject::Release() {
  int64_t count = m_lRefCount.load();
  for (;;) {
    // A release of an object that is already ending does nothing more.
    if (count == kDying) return -1;
    const int64_t left = count - 1;
    if (left > 0) {
      if (m_lRefCount.compare_exchange_weak(count, left)) return left;
      continue;
    }
    {
      // The final decrement happens under the registry lock: a walk that looks at this
      // object under the lock (and may add a reference or a hold) is done with it first.
      CKeyCriticalSectionGuard guard(GetRegistry().m_cs);
      if (!m_lRefCount.compare_exchange_strong(count, kDying)) continue;
    }
    Unhold();
    return left;
  }
}

int64_t CBaseObject::GetRefCount() const {
  int64_t count = m_lRefCount.load();
  return count == kDying ? 0 : count;
}

bool CBaseObject::IsEnding() const { return m_lRefCount.load() == kDying; }

void CBaseObject::HoldLocked() { m_lHolds.fetch_add(1); }

void CBaseObject::Unhold() {
  if (m_lHolds.fetch_sub(1) == 1) End();
}

void CBaseObject::End() {
  try {
    FinalDestruct();
  } catch (const char* what) {
    LOG(ERROR) << "FinalDestruct of handle " << std::hex << m_dwSafeHandle << " failed: " << what;
  } catch (...) {
    LOG(ERROR) << "FinalDestruct of handle " << std::hex << m_dwSafeHandle << " failed";
  }
  delete this;
}

bool CBaseObject::IsMe(const void* handle) const {
  return handle != nullptr && reinterpret_cast<uintptr_t>(handle) == m_dwSafeHandle;
}

CBaseObject* CBaseObject::FindLocked(const void* handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || value > std::numeric_limits<uint32_t>::max()) return nullptr;
  const auto& index = GetRegistry().m_index;
  auto it = index.find(static_cast<uint32_t>(value));
  return it != index.end() ? it->second : nullptr;
}

CBaseObject* CBaseObject::FindInstanceByHandle(const void* handle) {
  CKeyCriticalSectionGuard guard(GetRegistry().m_cs);
  return FindLocked(handle);
}

CObjectHold CBaseObject::HoldInstanceByHandle(const void* handle) {
  CKeyCriticalSectionGuard guard(GetRegistry().m_cs);
  CBaseObject* object = FindLocked(handle);
  if (object == nullptr || object->IsEnding()) return CObjectHold();
  return CObjectHold(object);
}

int64_t CBaseObject::CloseHandle(const void* handle) {
  CObjectHold object = HoldInstanceByHandle(handle);
  return object ? object->Release() : 0;
}

uint32_t CBaseObject::getResultCode() { return s_resultCode.load(); }

CBaseObject* CBaseObject::FindFirst(const Predicate& pred) {
  Registry& reg = GetRegistry();
  CKeyCriticalSectionGuard guard(reg.m_cs);
  for (CBaseObject* object = reg.m_pHead; object != nullptr; object = object->m_pNextObj) {
    if (!object->IsEnding() && pred(object)) return object;
  }
  return nullptr;
}

CBaseObject* CBaseObject::FindFirstAddRef(const Predicate& pred) {
  CKeyCriticalSectionGuard guard(GetRegistry().m_cs);
  CBaseObject* object = FindFirst(pred);
  // Not ending, and it cannot start to end while the lock is held.
  if (object != nullptr) object->AddRef();
  return object;
}

size_t CBaseObject::ReleaseMatching(const Predicate& pred) {
  std::vector<CObjectHold> found;
  {
    Registry& reg = GetRegistry();
    CKeyCriticalSectionGuard guard(reg.m_cs);
    for (CBaseObject* object = reg.m_pHead; object != nullptr; object = object->m_pNextObj) {
      if (!object->IsEnding() && pred(object)) found.push_back(CObjectHold(object));
    }
  }
  for (CObjectHold& object : found) {
    object->Release();
    object.reset();  // ends it here when that was its last reference
  }
  return found.size();
}

size_t CBaseObject::GetInstanceCount() {
  Registry& reg = GetRegistry();
  CKeyCriticalSectionGuard guard(reg.m_cs);
  return reg.m_index.size();
}
