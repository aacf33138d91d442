// The recursive inter-process lock as an object of the registry.
#pragma once

#include "CBaseObject.h"
#include "Pkcs_UserMutex.h"

class CMutexObject : public CBaseObject {
 public:
  // name selects the lock file ("quirno_flock_" + name in the lock directory).
  explicit CMutexObject(const char* name);
  CMutexObject(const CMutexObject&) = delete;
  CMutexObject& operator=(const CMutexObject&) = delete;

  // 0 once the calling thread holds the lock (again); otherwise the lock's error
  // (kUserMutexTimeout, kUserMutexNoLockFile).
  uint32_t lock(unsigned long retries) override;
  // 0, or 0xFFFFFFFF when the calling thread does not hold the lock (nothing changes).
  uint32_t unlock() override;

  Pkcs_UserMutex& GetMutex() { return m_mutex; }

 private:
  Pkcs_UserMutex m_mutex;
};
