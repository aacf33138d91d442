// The recursive in-process mutex as an object of the registry.
#pragma once

#include "CBaseObject.h"
#include "CKeyCriticalSection.h"

class CCriticalSectionObject : public CBaseObject {
 public:
  CCriticalSectionObject() = default;
  CCriticalSectionObject(const CCriticalSectionObject&) = delete;
  CCriticalSectionObject& operator=(const CCriticalSectionObject&) = delete;

  // Takes the critical section (retries are not used: it waits); 0.
  uint32_t lock(unsigned long retries) override;
  // Releases it; 0.
  uint32_t unlock() override;

 private:
  CKeyCriticalSection m_cs;
};
